# libFuzzer targets for the link library: the frame decoder fed directly,
# the classic exports over the fake D2XX, and the exchange with stale bytes
# waiting in the receive queue, and against a controller that answers late.

set(QDX_LINK_FUZZ_CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/wake)

foreach(fuzzer fuzz_wake_receive fuzz_exchange fuzz_exchange_stale fuzz_exchange_late)
  add_executable(${fuzzer} ${CMAKE_CURRENT_LIST_DIR}/${fuzzer}.cpp)
  target_include_directories(${fuzzer} PRIVATE ${PROJECT_SOURCE_DIR}/tests/link ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(${fuzzer} PRIVATE qdxlink_core qdx_test_fake_d2xx)
  target_compile_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
  target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
  qdx_warnings(${fuzzer})

  # A short, bounded run over the seed corpus; new inputs go to the build tree.
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${fuzzer}_corpus)
  file(MAKE_DIRECTORY ${out})
  add_test(NAME ${fuzzer}_smoke
    COMMAND ${fuzzer} -runs=20000 -seed=1 -max_len=1024 ${out} ${QDX_LINK_FUZZ_CORPUS})
endforeach()
