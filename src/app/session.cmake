# The session logic without Qt: race supervision (and, added by the
# application, the sampling loop and the UI message queue). Keep this a plain
# list of sources.
add_library(quorvel_session STATIC
  race_supervision.cpp
)
target_include_directories(quorvel_session PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quorvel_session PUBLIC quorvel_detect quorvel_telemetry quorvel_server_docs)
