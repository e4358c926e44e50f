# Build conventions shared by every folder: one static library per folder, one test executable per
# test file (so a single ctest case never waits for an unrelated link), fuzz targets whose corpus
# is replayed as a test, and benchmarks that build only on request.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(TARNBY_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(TARNBY_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

if(TARNBY_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

include(GoogleTest)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

set_property(GLOBAL PROPERTY TARNBY_CONCURRENCY_TESTS "")

# tarnby_library(<name> [DEPS ...])
# A static library from every .cpp directly inside the calling folder.
function(tarnby_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(sources)
        add_library(${name} STATIC ${sources})
        target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    else()
        # A folder whose code has not arrived yet: headers only.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    endif()
endfunction()

# tarnby_test(<name> SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable; each test case becomes one ctest case running in its own process
# under its own fresh TARNBY_ROOT, HOME and XDG folders (see testing/TestMain.cpp).
# A test labelled `concurrency` is also built and run under ThreadSanitizer.
function(tarnby_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT TARNBY_TESTS)
        return()
    endif()
    list(FIND ARG_LABELS concurrency is_concurrency)
    if(TARNBY_SANITIZE STREQUAL "thread" AND is_concurrency EQUAL -1)
        return()
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} tarnby_testmain GTest::gtest GTest::gmock)
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
    if(NOT is_concurrency EQUAL -1)
        set_property(GLOBAL APPEND PROPERTY TARNBY_CONCURRENCY_TESTS ${name})
    endif()
endfunction()

# tarnby_fuzz(<name> SOURCES ... LIBS ...)
# A libFuzzer target (LLVMFuzzerTestOneInput). With TARNBY_FUZZ it is a real fuzzer; otherwise it
# links a small driver that replays fuzz/corpus/<name>/ and runs as an ordinary test.
function(tarnby_fuzz name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
    if(TARNBY_FUZZ)
        add_executable(${name} ${ARG_SOURCES})
        target_link_libraries(${name} PRIVATE ${ARG_LIBS})
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    elseif(TARNBY_TESTS AND NOT TARNBY_SANITIZE STREQUAL "thread")
        add_executable(${name} ${ARG_SOURCES})
        target_link_libraries(${name} PRIVATE ${ARG_LIBS} tarnby_fuzzreplay)
        add_test(NAME ${name}.corpus COMMAND ${name} ${corpus})
        set_tests_properties(${name}.corpus PROPERTIES LABELS fuzz TIMEOUT 300)
    endif()
endfunction()

# tarnby_bench(<name> SOURCES ... LIBS ...)
function(tarnby_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT TARNBY_BENCH)
        return()
    endif()
    find_package(benchmark REQUIRED)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
    set_property(GLOBAL APPEND PROPERTY TARNBY_BENCHMARKS ${name})
endfunction()

# Called once at the end of the top-level list: targets that build groups of executables.
function(tarnby_finish)
    get_property(tests GLOBAL PROPERTY TARNBY_CONCURRENCY_TESTS)
    add_custom_target(concurrency_tests)
    if(tests)
        add_dependencies(concurrency_tests ${tests})
    endif()
    get_property(benches GLOBAL PROPERTY TARNBY_BENCHMARKS)
    add_custom_target(benchmarks)
    if(benches)
        add_dependencies(benchmarks ${benches})
    endif()
endfunction()
