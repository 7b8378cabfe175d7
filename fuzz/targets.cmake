# The fuzz targets' bodies as one library: the libFuzzer entries in fuzz/ link it, and so does the
# regression test in tests/fuzz/ that replays the kept inputs in every normal build.
if(NOT TARGET fuzz_targets)
  add_library(fuzz_targets STATIC
    ${CMAKE_SOURCE_DIR}/fuzz/sdo_client_target.cpp
    ${CMAKE_SOURCE_DIR}/fuzz/sim_sdo_server_target.cpp
    ${CMAKE_SOURCE_DIR}/fuzz/eds_reader_target.cpp
    ${CMAKE_SOURCE_DIR}/fuzz/field_parsing_target.cpp
    ${CMAKE_SOURCE_DIR}/fuzz/candump_log_target.cpp
    # Pure C++ without the toolkit; compiled here so that neither needs wxWidgets.
    ${CMAKE_SOURCE_DIR}/panel/field_parsing.cpp)
  target_include_directories(fuzz_targets PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(fuzz_targets PUBLIC canopen sim trace)
  target_compile_definitions(fuzz_targets PRIVATE VORNFADER_EDS_PATH="${CMAKE_SOURCE_DIR}/vorn4.eds")
endif()
