# The client core without Qt: UI message queue, sampling loop, event
# handling, calibration, composed status, login and the server threads.
add_library(quorvel_app_core STATIC
  calibration.cpp
  client.cpp
  fsuipc_probe.cpp
  sampling_loop.cpp
  status_text.cpp
  ui_queue.cpp
)
target_include_directories(quorvel_app_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quorvel_app_core PUBLIC quorvel_session quorvel_server quorvel_telemetry quorvel_core)

if(QUORVEL_BUILD_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  find_package(CLI11 REQUIRED)

  # The Qt window on top of the core.
  add_library(quorvel_app STATIC
    app.cpp
    self_check.cpp
  )
  set_target_properties(quorvel_app PROPERTIES AUTOMOC ON)
  target_link_libraries(quorvel_app PUBLIC quorvel_app_core Qt6::Widgets CURL::libcurl)

  # The launcher: state directory, command line, fatal-error dialog and the
  # self-check.
  add_executable(quorvel ${PROJECT_SOURCE_DIR}/src/client_entry.cpp)
  target_link_libraries(quorvel PRIVATE quorvel_app)

  # The development entry: "--mock" selects the simulated source.
  add_executable(quorvel-dev dev_entry.cpp)
  target_link_libraries(quorvel-dev PRIVATE quorvel_app CLI11::CLI11)
endif()
