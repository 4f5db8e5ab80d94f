# Test programs are most of the build's compile time: GoogleTest's assertions expand into large
# functions that the optimiser then works through, and every test file parses the same GoogleTest,
# GoogleMock and standard headers again. The code under test is built as it ships (its libraries
# keep the build type's optimisation and the sanitizers); only the test programs' own files compile
# without optimisation, and they all use one precompiled header of those headers, made once per
# build tree by vesk_test_pch. A test program whose flags differ from its flags (GCC then says
# "not using a precompiled header") still builds, parsing the headers itself. VESK_TEST_PCH=OFF
# turns the precompiled header off (to check that every test file includes what it uses).
option(VESK_TEST_PCH "Precompile GoogleTest and the standard headers once for all test programs" ON)

# In a build that makes the fuzz targets, the code under test carries libFuzzer's coverage
# counters; the test programs' own files do not need them (a fifth more compile time).
set(VESK_TEST_NO_COVERAGE "")
if(VESK_FUZZ)
    set(VESK_TEST_NO_COVERAGE -fno-sanitize=fuzzer-no-link)
endif()

if(VESK_TEST_PCH)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/vesk_test_pch.cpp
         CONTENT "int main() { return 0; }\n")
    add_executable(vesk_test_pch EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/vesk_test_pch.cpp)
    target_link_libraries(vesk_test_pch PRIVATE GTest::gtest GTest::gmock)
    target_compile_options(vesk_test_pch PRIVATE -O0 -fPIC ${VESK_TEST_NO_COVERAGE})
    target_precompile_headers(vesk_test_pch PRIVATE
        <gtest/gtest.h> <gmock/gmock.h>
        <algorithm> <atomic> <chrono> <cstdint> <cstring> <filesystem> <fstream> <functional>
        <map> <memory> <mutex> <set> <sstream> <string> <thread> <vector>)
endif()

function(vesk_test_compile_options target)
    # -fPIC for all of them: Qt's programs must be position-independent code, and a precompiled
    # header serves only compilations of the same kind.
    target_compile_options(${target} PRIVATE -O0 -fPIC ${VESK_TEST_NO_COVERAGE})
    if(VESK_TEST_PCH)
        target_precompile_headers(${target} REUSE_FROM vesk_test_pch)
        target_compile_options(${target} PRIVATE -Wno-error=invalid-pch)
    endif()
endfunction()

# vesk_add_test(NAME name SOURCES ... LIBRARIES ... [LABELS label] [ENVIRONMENT VAR=value ...]
#               [FIXTURES fixture])
# One GoogleTest executable, registered case by case with CTest.
function(vesk_add_test)
    cmake_parse_arguments(T "" "NAME;FIXTURES" "SOURCES;LIBRARIES;LABELS;ENVIRONMENT" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBRARIES} GTest::gtest GTest::gmock)
    vesk_test_compile_options(${T_NAME})
    if(NOT T_LABELS)
        set(T_LABELS unit)
    endif()
    # One label per program: "unit", "threaded" (also run under ThreadSanitizer) or "root".
    # A CTest fixture the cases need (such as a server that one test starts for all of them).
    set(fixtures)
    if(T_FIXTURES)
        set(fixtures FIXTURES_REQUIRED ${T_FIXTURES})
    endif()
    if(T_ENVIRONMENT)
        # The list separators are escaped so that the list reaches the test as one property.
        string(REPLACE ";" "\\;" environment "${T_ENVIRONMENT}")
        gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${T_LABELS}
                             TIMEOUT 120 ENVIRONMENT "${environment}" ${fixtures})
    else()
        gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${T_LABELS} TIMEOUT 120
                             ${fixtures})
    endif()
    # The ThreadSanitizer build makes only what the threaded tests need (and what they run).
    if(T_LABELS STREQUAL "threaded")
        if(NOT TARGET threaded_tests)
            add_custom_target(threaded_tests)
        endif()
        add_dependencies(threaded_tests ${T_NAME})
    endif()
endfunction()

# vesk_add_fuzzer(NAME name SOURCES ... LIBRARIES ...)
# A libFuzzer target, built only with VESK_FUZZ (clang). The test script runs each for a bounded time.
function(vesk_add_fuzzer)
    cmake_parse_arguments(F "" "NAME" "SOURCES;LIBRARIES" ${ARGN})
    if(NOT VESK_FUZZ)
        return()
    endif()
    add_executable(${F_NAME} ${F_SOURCES})
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBRARIES})
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/fuzz)
    if(NOT TARGET fuzzers)
        add_custom_target(fuzzers)
    endif()
    add_dependencies(fuzzers ${F_NAME})
endfunction()

# vesk_add_benchmark(NAME name SOURCES ... LIBRARIES ...)
function(vesk_add_benchmark)
    cmake_parse_arguments(B "" "NAME" "SOURCES;LIBRARIES" ${ARGN})
    if(NOT VESK_BENCHMARKS)
        return()
    endif()
    add_executable(${B_NAME} ${B_SOURCES})
    target_link_libraries(${B_NAME} PRIVATE ${B_LIBRARIES} benchmark::benchmark)
    set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/bench)
endfunction()
