# Every outside library, found once and named by one target, so that folders only list targets.
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem system thread regex date_time iostreams locale)

pkg_check_modules(LOG4CPP REQUIRED IMPORTED_TARGET log4cpp)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(XDESKTOP REQUIRED IMPORTED_TARGET x11 xi xtst xfixes)

add_library(tarnby_httpparser INTERFACE)
target_link_libraries(tarnby_httpparser INTERFACE http_parser)

add_library(tarnby_b64 INTERFACE)
target_link_libraries(tarnby_b64 INTERFACE b64)

# RapidJSON is header-only; keep std::string support on everywhere.
add_library(tarnby_rapidjson INTERFACE)
target_compile_definitions(tarnby_rapidjson INTERFACE RAPIDJSON_HAS_STDSTRING=1)
# RapidJSON 1.1.0's internal stack adds an offset to its still-null pointer on first use, and
# clang's pointer-overflow check stops every parse there. The headers are compiled into whatever
# parses JSON, so the exemption travels with the target; GCC's check does not fire and stays on.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT TARNBY_SANITIZE STREQUAL "none")
    target_compile_options(tarnby_rapidjson INTERFACE -fno-sanitize=pointer-overflow)
endif()

add_library(tarnby::boost ALIAS Boost::headers)
