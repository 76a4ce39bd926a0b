# Configures, builds and runs the test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer; any finding fails the run. The Python module is
# left out: the interpreter it loads into is not instrumented.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR}
                  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANSO_SANITIZE=ON -DVANSO_BENCHMARKS=OFF
                  -DVANSO_PYTHON=OFF
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the sanitizer build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} -j 2 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the sanitizer build failed")
endif()
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${BUILD_DIR} --output-on-failure -j 2
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tests failed under the sanitizers")
endif()
