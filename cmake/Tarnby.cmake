# Build conventions shared by every folder: one static library per folder, one test executable per
# folder and label set, fuzz targets whose corpus is replayed as a test, and benchmarks that build
# only on request.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    # Depend mode takes the headers from the compiler's own dependency file instead of running the
    # preprocessor once more on every miss.
    set(launcher env CCACHE_DEPEND=1 ${CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

# Aggregates with default member initialisers are filled partly on purpose (test tables).
add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

# The test build links over a hundred executables against most of the tree; lld links each two to
# three times faster than the default linker. (mold 1.10, Debian 12's, runs out of memory on the
# web view tests' link.) Empty: the compiler's default.
if(NOT DEFINED TARNBY_LINKER)
    find_program(TARNBY_LLD ld.lld)
    if(TARNBY_LLD)
        set(default_linker lld)
    else()
        set(default_linker "")
    endif()
    set(TARNBY_LINKER "${default_linker}" CACHE STRING "Linker (-fuse-ld): lld, or empty")
endif()
if(TARNBY_LINKER)
    add_link_options(-fuse-ld=${TARNBY_LINKER})
endif()

if(TARNBY_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        add_compile_options(-fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/cmake/sanitizer-ignore.txt)
    endif()
elseif(TARNBY_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
# Programs and tests that link the web engine keep our archives' symbols out of their dynamic
# symbol table (see app/shell). Clang links its sanitizer runtime as an archive too, and hiding it
# would leave the shared libraries on the C library's allocator: there the runtime comes shared.
set(TARNBY_UNEXPORTED_ARCHIVES -Wl,--exclude-libs,ALL)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT TARNBY_SANITIZE STREQUAL "none")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} --print-runtime-dir
                    OUTPUT_VARIABLE runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(TARNBY_SANITIZE STREQUAL "address")
        list(APPEND TARNBY_UNEXPORTED_ARCHIVES -shared-libasan)
    else()
        list(APPEND TARNBY_UNEXPORTED_ARCHIVES -shared-libsan)
    endif()
    list(APPEND TARNBY_UNEXPORTED_ARCHIVES -Wl,-rpath,${runtime_dir})
endif()
# GCC's variable tracking (where each optimised local lives) costs a sixth of the sanitizer builds'
# compile time; reports keep their full stack traces, inlined frames included, without it.
if(NOT TARNBY_SANITIZE STREQUAL "none" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-fno-var-tracking)
endif()

if(TARNBY_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Unity builds: each target's sources are compiled in batches of up to 16 files, so the heavy
# headers (Boost.Asio, GoogleTest, RapidJSON) are parsed, and their inline code generated, once
# per batch rather than once per file: that fixed cost is most of a small file's compile time.
# Every target made after this point takes it, new folders included. A file's own names must not
# clash with another file's of its target: file-local helpers get names of their own (a test file
# keeps its helpers in a namespace named after it), and a test's program macros and DEFINES are
# the executable's (see tarnby_test). What cannot share a unit (a file that includes Xlib, whose
# macros would reach the files after it) is listed in cmake/UnityAlone.cmake; files with compile
# options of their own are compiled alone anyway. `-DTARNBY_UNITY_BATCH=0` puts each target into
# a single unit, which shows every clash at once.
option(TARNBY_UNITY "Compile each target's sources in batches" ON)
set(TARNBY_UNITY_BATCH 16 CACHE STRING "Sources per unity batch (0: the whole target)")
if(TARNBY_UNITY)
    set(CMAKE_UNITY_BUILD ON)
    set(CMAKE_UNITY_BUILD_BATCH_SIZE ${TARNBY_UNITY_BATCH})
endif()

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
        target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    else()
        # A folder whose code has not arrived yet: headers only.
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    endif()
    tarnby_include_root(${name})
endfunction()

# tarnby_include_root(<target> [<folder> ...])
# The folders (relative to the tree, by default the calling one) whose headers <target> shows
# itself and its dependants. Each folder gets an include root in the build tree that holds a link
# to each of its headers under the path the sources spell ("service/catalogue/X.h"), sub-folders
# included except those that are another library's folder: a header of a library that is not a
# dependency is not found at compile time. A library of several folders lists them lowest layer
# first; scripts/check-layers.py holds its files to that order and every library to its link
# dependencies.
set(TARNBY_INCLUDE_ROOTS ${PROJECT_BINARY_DIR}/include)
function(tarnby_include_root target)
    set(folders ${ARGN})
    if(NOT folders)
        file(RELATIVE_PATH folders ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    get_target_property(type ${target} TYPE)
    set(scope PUBLIC)
    if(type STREQUAL "INTERFACE_LIBRARY")
        set(scope INTERFACE)
    endif()
    foreach(folder IN LISTS folders)
        string(MAKE_C_IDENTIFIER "${folder}" id)
        target_include_directories(${target} ${scope} ${TARNBY_INCLUDE_ROOTS}/${id})
        set_property(GLOBAL APPEND PROPERTY TARNBY_INCLUDE_FOLDERS ${folder})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY TARNBY_LAYER_TARGETS ${target})
    set_property(GLOBAL PROPERTY TARNBY_LAYER_FOLDERS_${target} ${folders})
endfunction()

# The include roots of every folder that tarnby_include_root named: links made for new headers,
# links of headers that went away removed (a link left would still be found).
function(_tarnby_make_include_roots)
    get_property(folders GLOBAL PROPERTY TARNBY_INCLUDE_FOLDERS)
    list(REMOVE_DUPLICATES folders)
    foreach(folder IN LISTS folders)
        string(MAKE_C_IDENTIFIER "${folder}" id)
        set(root ${TARNBY_INCLUDE_ROOTS}/${id})
        file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
             ${PROJECT_SOURCE_DIR}/${folder}/*.h)
        foreach(other IN LISTS folders)
            string(FIND "${other}" "${folder}/" at)
            if(at EQUAL 0)
                # Folder names are plain words and slashes.
                list(FILTER headers EXCLUDE REGEX "^${other}/")
            endif()
        endforeach()
        foreach(header IN LISTS headers)
            set(wanted_${root}/${header} ON)
            if(NOT IS_SYMLINK ${root}/${header})
                get_filename_component(dir ${root}/${header} DIRECTORY)
                file(MAKE_DIRECTORY ${dir})
                file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${header} ${root}/${header} SYMBOLIC)
            endif()
        endforeach()
    endforeach()
    file(GLOB_RECURSE links LIST_DIRECTORIES false ${TARNBY_INCLUDE_ROOTS}/*)
    foreach(link IN LISTS links)
        if(NOT wanted_${link})
            file(REMOVE ${link})
        endif()
    endforeach()
endfunction()

# layers.tsv: each library of the tree with its folders and the libraries of the tree it links,
# for scripts/check-layers.py.
function(_tarnby_write_layers)
    get_property(targets GLOBAL PROPERTY TARNBY_LAYER_TARGETS)
    list(REMOVE_DUPLICATES targets)
    set(text "")
    foreach(target IN LISTS targets)
        get_property(folders GLOBAL PROPERTY TARNBY_LAYER_FOLDERS_${target})
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
        else()
            get_target_property(links ${target} LINK_LIBRARIES)
        endif()
        set(deps "")
        foreach(link IN LISTS links)
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
            if(TARGET "${link}")
                get_target_property(aliased ${link} ALIASED_TARGET)
                if(aliased)
                    set(link ${aliased})
                endif()
            endif()
            if(link IN_LIST targets)
                list(APPEND deps ${link})
            endif()
        endforeach()
        list(JOIN folders "," folders)
        list(JOIN deps "," deps)
        string(APPEND text "${target}\t${folders}\t${deps}\n")
    endforeach()
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/layers.tsv CONTENT "${text}" @ONLY)
endfunction()

# tarnby_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT seconds] [PROGRAMS MACRO=target ...]
#             [DEFINES MACRO=value ...] [DEPENDS target ...])
# Test files of one folder that share their labels and timeout are built into one GoogleTest
# executable (<folder>[_<label>...][_t<timeout>], e.g. foundation_tests_concurrency), created once
# the folder's list is read: a handful of links instead of one per file. Each test case is still
# its own ctest case, run in its own process under its own fresh TARNBY_ROOT, HOME and XDG folders
# (forked from the executable loaded once, see testing/CaseServer.h), and <name> stays a build
# target that builds its executable.
# A test labelled `concurrency` is also built and run under ThreadSanitizer.
# PROGRAMS names programs the test runs: each target is built before the test, and its sources
# see MACRO defined as the path of the target's file. DEFINES are further compile definitions of
# the test's sources (paths of data, screenshot folders). DEPENDS names other targets (files the
# build makes) to build before the test.
function(tarnby_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;PROGRAMS;DEFINES;DEPENDS" ${ARGN})
    if(NOT TARNBY_TESTS)
        return()
    endif()
    if(TARNBY_SANITIZE STREQUAL "thread" AND NOT concurrency IN_LIST ARG_LABELS)
        return()
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(MAKE_C_IDENTIFIER "${folder}" group)
    set(labels ${ARG_LABELS})
    list(REMOVE_DUPLICATES labels)
    list(SORT labels)
    foreach(label IN LISTS labels)
        string(MAKE_C_IDENTIFIER "${label}" label)
        string(APPEND group _${label})
    endforeach()
    if(NOT ARG_TIMEOUT EQUAL 120)
        string(APPEND group _t${ARG_TIMEOUT})
    endif()

    get_directory_property(groups TARNBY_TEST_GROUPS)
    if(NOT groups)
        cmake_language(DEFER CALL _tarnby_add_test_groups)
    endif()
    if(NOT group IN_LIST groups)
        set_property(DIRECTORY APPEND PROPERTY TARNBY_TEST_GROUPS ${group})
        set_property(DIRECTORY PROPERTY TARNBY_TEST_${group}_LABELS ${labels})
        set_property(DIRECTORY PROPERTY TARNBY_TEST_${group}_TIMEOUT ${ARG_TIMEOUT})
    endif()
    list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
    # A program macro is a definition whose value is the program's path.
    set(defines ${ARG_DEFINES})
    foreach(program IN LISTS ARG_PROGRAMS)
        string(REPLACE "=" ";" parts "${program}")
        list(GET parts 0 macro)
        list(GET parts 1 target)
        list(APPEND defines "${macro}=\"$<TARGET_FILE:${target}>\"")
        set_property(DIRECTORY APPEND PROPERTY TARNBY_TEST_${group}_PROGRAMS ${target})
    endforeach()
    foreach(target IN LISTS ARG_DEPENDS)
        set_property(DIRECTORY APPEND PROPERTY TARNBY_TEST_${group}_PROGRAMS ${target})
    endforeach()
    # Defined for the whole executable once the folder is read (see _tarnby_add_test_groups), so
    # that these files still share unity batches with the others.
    foreach(define IN LISTS defines)
        string(REGEX REPLACE "=.*" "" macro "${define}")
        string(MD5 key "${define}")
        set_property(DIRECTORY APPEND PROPERTY TARNBY_TEST_${group}_DEFINES ${macro})
        set_property(DIRECTORY APPEND PROPERTY TARNBY_TEST_${group}_DEFINE_${macro} ${key})
        set_property(DIRECTORY PROPERTY TARNBY_TEST_${group}_DEFINE_${key} "${define}")
        set_property(DIRECTORY APPEND PROPERTY TARNBY_TEST_${group}_DEFINE_${key}_SOURCES
                     ${ARG_SOURCES})
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY TARNBY_TEST_${group}_SOURCES ${ARG_SOURCES})
    set_property(DIRECTORY APPEND PROPERTY TARNBY_TEST_${group}_LIBS ${ARG_LIBS})
    set_property(DIRECTORY APPEND PROPERTY TARNBY_TEST_${group}_NAMES ${name})
endfunction()

# Deferred to the end of each folder's list that calls tarnby_test: one executable per group.
function(_tarnby_add_test_groups)
    get_directory_property(groups TARNBY_TEST_GROUPS)
    foreach(group IN LISTS groups)
        get_directory_property(sources TARNBY_TEST_${group}_SOURCES)
        get_directory_property(libs TARNBY_TEST_${group}_LIBS)
        get_directory_property(labels TARNBY_TEST_${group}_LABELS)
        get_directory_property(timeout TARNBY_TEST_${group}_TIMEOUT)
        get_directory_property(names TARNBY_TEST_${group}_NAMES)
        get_directory_property(programs TARNBY_TEST_${group}_PROGRAMS)
        list(REMOVE_DUPLICATES libs)

        add_executable(${group} ${sources})
        if(programs)
            add_dependencies(${group} ${programs})
        endif()
        # A definition (program macros included) holds for the whole executable; a macro that two
        # files of the group give different values stays on each file.
        get_directory_property(defines TARNBY_TEST_${group}_DEFINES)
        list(REMOVE_DUPLICATES defines)
        foreach(macro IN LISTS defines)
            get_directory_property(keys TARNBY_TEST_${group}_DEFINE_${macro})
            list(REMOVE_DUPLICATES keys)
            list(LENGTH keys count)
            foreach(key IN LISTS keys)
                get_directory_property(define TARNBY_TEST_${group}_DEFINE_${key})
                if(count EQUAL 1)
                    target_compile_definitions(${group} PRIVATE "${define}")
                else()
                    get_directory_property(files TARNBY_TEST_${group}_DEFINE_${key}_SOURCES)
                    set_property(SOURCE ${files} APPEND PROPERTY COMPILE_DEFINITIONS "${define}")
                endif()
            endforeach()
        endforeach()
        target_link_libraries(${group} PRIVATE ${libs} tarnby_testmain GTest::gtest GTest::gmock)
        # A folder of tests that is no library's sees its own headers (fixtures) too.
        file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
        get_property(folders GLOBAL PROPERTY TARNBY_INCLUDE_FOLDERS)
        if(folder IN_LIST folders)
            string(MAKE_C_IDENTIFIER "${folder}" id)
            target_include_directories(${group} PRIVATE ${TARNBY_INCLUDE_ROOTS}/${id})
        endif()
        tarnby_test_code(${group})
        _tarnby_add_cases(${group} ${timeout} "${labels}")
        if("concurrency" IN_LIST labels)
            set_property(GLOBAL APPEND PROPERTY TARNBY_CONCURRENCY_TESTS ${group})
        endif()
        # The name each test file was registered under builds the executable that holds it.
        foreach(name IN LISTS names)
            add_custom_target(${name})
            add_dependencies(${name} ${group})
        endforeach()
    endforeach()
endfunction()

# One ctest case per GoogleTest case of the test executable <group>, listed from the executable when
# ctest reads the tree (see cmake/TestCases.cmake) and run through tarnby_run_case.
function(_tarnby_add_cases group timeout labels)
    add_dependencies(${group} tarnby_run_case)
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${group}_include.cmake)
    file(GENERATE OUTPUT ${include_file} CONTENT
"set(TARNBY_GROUP [==[${group}]==])
set(TARNBY_EXE [==[$<TARGET_FILE:${group}>]==])
set(TARNBY_RUN_CASE [==[$<TARGET_FILE:tarnby_run_case>]==])
set(TARNBY_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${group}_cases.cmake]==])
set(TARNBY_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(TARNBY_TIMEOUT ${timeout})
set(TARNBY_LABELS [==[${labels}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/TestCases.cmake]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# tarnby_test_code(<target>)
# Test code (tests, fixtures, corpus replays) is compiled without optimisation in the sanitizer
# test builds: it is most of what CI compiles, optimising it buys the tests nothing, and the code
# under test keeps its own flags.
function(tarnby_test_code target)
    if(NOT TARNBY_SANITIZE STREQUAL "none" AND NOT TARNBY_FUZZ)
        target_compile_options(${target} PRIVATE -O0)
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
        target_link_libraries(${name} PRIVATE ${ARG_LIBS} tarnby_fakes)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        set_property(GLOBAL APPEND PROPERTY TARNBY_FUZZERS
                     "${name}\t$<TARGET_FILE:${name}>\t${corpus}")
        set_property(GLOBAL APPEND PROPERTY TARNBY_FUZZER_TARGETS ${name})
    elseif(TARNBY_TESTS AND NOT TARNBY_SANITIZE STREQUAL "thread")
        # Every target's corpus is replayed by one test executable (made in tarnby_finish), each
        # entry point renamed so that they link together: one link instead of one per target.
        add_library(${name} OBJECT ${ARG_SOURCES})
        target_link_libraries(${name} PUBLIC ${ARG_LIBS} tarnby_fakes)
        target_compile_definitions(${name} PRIVATE LLVMFuzzerTestOneInput=tarnby_fuzz_${name})
        tarnby_test_code(${name})
        set_property(GLOBAL APPEND PROPERTY TARNBY_FUZZ_REPLAYS "${name}")
        set_property(GLOBAL PROPERTY TARNBY_FUZZ_REPLAY_${name} "${corpus}")
    endif()
endfunction()

# tarnby_bench(<name> SOURCES ... LIBS ...): a benchmark, listed for scripts/bench.sh. A program that
# a benchmark only starts (a bare page, a peer) is a plain add_executable, so it is not run as one.
function(tarnby_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT TARNBY_BENCH)
        return()
    endif()
    find_package(benchmark REQUIRED)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} tarnby_fakes benchmark::benchmark)
    set_property(GLOBAL APPEND PROPERTY TARNBY_BENCHMARKS ${name})
    set_property(GLOBAL APPEND PROPERTY TARNBY_BENCHMARK_LINES "${name}\t$<TARGET_FILE:${name}>")
endfunction()

# fuzz_corpus_tests: the test case FuzzCorpus.<name> for every fuzz target, replaying its corpus
# (testing/FuzzCorpus.h).
function(_tarnby_fuzz_corpus_tests replays)
    set(source "// Made by cmake/Tarnby.cmake: the fuzz targets whose corpus the tests replay.\n")
    string(APPEND source "#include \"testing/FuzzCorpus.h\"\n\n")
    set(registrations "")
    foreach(name IN LISTS replays)
        get_property(corpus GLOBAL PROPERTY TARNBY_FUZZ_REPLAY_${name})
        string(APPEND source "extern \"C\" int tarnby_fuzz_${name}(const uint8_t*, size_t);\n")
        string(APPEND registrations "    ZT::test::registerFuzzCorpus(\"${name}\", R\"corpus(${corpus})corpus\",\n"
                                    "                                 &tarnby_fuzz_${name}),\n")
    endforeach()
    string(APPEND source "\nnamespace {\n[[maybe_unused]] const bool kRegistered[] = {\n${registrations}};\n}  // namespace\n")
    set(file ${PROJECT_BINARY_DIR}/fuzz_corpus_tests.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "${source}" @ONLY)
    add_executable(fuzz_corpus_tests ${file})
    target_link_libraries(fuzz_corpus_tests PRIVATE ${replays} tarnby_fuzzcorpus tarnby_testmain
                                                    GTest::gtest)
    tarnby_test_code(fuzz_corpus_tests)
    _tarnby_add_cases(fuzz_corpus_tests 120 fuzz)
endfunction()

# Every folder of the tree below <dir> (and <dir> itself).
function(_tarnby_folders dir out)
    set(folders ${dir})
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        _tarnby_folders(${subdir} below)
        list(APPEND folders ${below})
    endforeach()
    set(${out} ${folders} PARENT_SCOPE)
endfunction()

# Called once at the end of the top-level list: targets that build groups of executables.
function(tarnby_finish)
    _tarnby_make_include_roots()
    _tarnby_write_layers()
    # The include roots at work: a library's own header is found, one of a library above it
    # (messaging, above foundation) is not.
    if(TARNBY_TESTS AND NOT TARNBY_SANITIZE STREQUAL "thread")
        set(probe ${CMAKE_CXX_COMPILER} -std=c++17 -fsyntax-only
            "-I$<JOIN:$<TARGET_PROPERTY:foundation,INTERFACE_INCLUDE_DIRECTORIES>,$<SEMICOLON>-I>")
        set(probes ${PROJECT_BINARY_DIR}/include-probes)
        file(WRITE ${probes}/Own.cpp "#include \"foundation/RefPtr.h\"\n")
        file(WRITE ${probes}/Above.cpp "#include \"messaging/ServerRequest.h\"\n")
        add_test(NAME IncludeRoots.OwnHeaderIsFound
                 COMMAND ${probe} ${probes}/Own.cpp COMMAND_EXPAND_LISTS)
        add_test(NAME IncludeRoots.HeaderOfLibraryAboveIsNotFound
                 COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER}
                         "-DROOTS=$<JOIN:$<TARGET_PROPERTY:foundation,INTERFACE_INCLUDE_DIRECTORIES>,|>"
                         -DSOURCE=${probes}/Above.cpp -DHEADER=messaging/ServerRequest.h
                         -P ${PROJECT_SOURCE_DIR}/cmake/IncludeProbeTest.cmake)
        # scripts/check-layers.py on a small tree of its own, one include per case.
        foreach(case downward upward beside lower_folder_of_its_library
                higher_folder_of_its_library relative_spelling relative_downward
                relative_in_its_own_folder relative_within_its_library relative_from_test_code
                angle_brackets_upward angle_brackets_downward test_code_left_to_the_compiler)
            add_test(NAME LayerCheck.${case}
                     COMMAND ${CMAKE_COMMAND} -DCHECK=${PROJECT_SOURCE_DIR}/scripts/check-layers.py
                             -DWORK=${PROJECT_BINARY_DIR}/layer-check/${case} -DCASE=${case}
                             -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayersTest.cmake)
        endforeach()
        # And on this tree, so that ctest alone catches an upward include.
        add_test(NAME LayerCheck.ThisTree
                 COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-layers.py ${PROJECT_BINARY_DIR})
    endif()
    # Privileged code makes, renames, chowns and writes by path only in root's own folders; the
    # check, and the check of the check.
    if(TARNBY_TESTS)
        find_package(Python3 COMPONENTS Interpreter QUIET)
        if(Python3_FOUND)
            add_test(NAME PrivilegedPaths.OnlyListedFilesWorkByPath
                     COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check-privileged-paths.py)
            add_test(NAME PrivilegedPaths.CheckFindsEveryKindOfCall
                     COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check-privileged-paths.py
                             --self-test)
        endif()
    endif()
    # The files of cmake/UnityAlone.cmake are compiled on their own, in whichever folder builds them.
    if(TARNBY_UNITY)
        include(${PROJECT_SOURCE_DIR}/cmake/UnityAlone.cmake)
        list(TRANSFORM TARNBY_UNITY_ALONE PREPEND ${PROJECT_SOURCE_DIR}/)
        # An entry may be a pattern (a whole folder whose files share their helpers' names).
        file(GLOB TARNBY_UNITY_ALONE CONFIGURE_DEPENDS ${TARNBY_UNITY_ALONE})
        _tarnby_folders(${PROJECT_SOURCE_DIR} folders)
        set_source_files_properties(${TARNBY_UNITY_ALONE} DIRECTORY ${folders}
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    get_property(tests GLOBAL PROPERTY TARNBY_CONCURRENCY_TESTS)
    add_custom_target(concurrency_tests)
    if(tests)
        add_dependencies(concurrency_tests ${tests})
    endif()
    # Every fuzz target and a list of them (name, binary, corpus) for scripts/fuzz.sh --all.
    get_property(fuzzers GLOBAL PROPERTY TARNBY_FUZZER_TARGETS)
    add_custom_target(fuzzers)
    if(fuzzers)
        add_dependencies(fuzzers ${fuzzers})
        get_property(lines GLOBAL PROPERTY TARNBY_FUZZERS)
        list(JOIN lines "\n" lines)
        file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz-targets.tsv CONTENT "${lines}\n")
    endif()
    get_property(replays GLOBAL PROPERTY TARNBY_FUZZ_REPLAYS)
    if(replays)
        _tarnby_fuzz_corpus_tests("${replays}")
    endif()
    get_property(benches GLOBAL PROPERTY TARNBY_BENCHMARKS)
    add_custom_target(benchmarks)
    # Every benchmark and a list of them (name, binary) for scripts/bench.sh, which runs nothing else.
    get_property(lines GLOBAL PROPERTY TARNBY_BENCHMARK_LINES)
    list(JOIN lines "\n" lines)
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/benchmarks.tsv CONTENT "${lines}\n")
    if(benches)
        add_dependencies(benchmarks ${benches})
    endif()
endfunction()
