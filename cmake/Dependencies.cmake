# Every third-party dependency is found here, once.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nng CONFIG REQUIRED)             # Debian's nng has no pkg-config file
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem program_options)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# The desktop application writes its diagnostic report zip in process.
find_package(LibArchive REQUIRED)
# The programs load libcurl, libsecret (with GLib) and libcrypto when they first use them, not at start:
# their code compiles against the headers only and links the loader.
add_library(zelk_curl_headers INTERFACE)
target_include_directories(zelk_curl_headers INTERFACE ${CURL_INCLUDE_DIRS})
target_link_libraries(zelk_curl_headers INTERFACE ${CMAKE_DL_LIBS})
add_library(zelk_crypto_headers INTERFACE)
target_include_directories(zelk_crypto_headers INTERFACE ${OPENSSL_INCLUDE_DIR})
target_link_libraries(zelk_crypto_headers INTERFACE ${CMAKE_DL_LIBS})
# The engine parses its few arguments with program_options, linked into the program: one shared
# library fewer to map and relocate at every start.
find_library(ZELK_BOOST_PROGRAM_OPTIONS_ARCHIVE NAMES libboost_program_options.a REQUIRED)
add_library(zelk_boost_program_options_static INTERFACE)
target_link_libraries(zelk_boost_program_options_static INTERFACE Boost::headers ${ZELK_BOOST_PROGRAM_OPTIONS_ARCHIVE})
add_library(zelk_libsecret_headers INTERFACE)
target_include_directories(zelk_libsecret_headers INTERFACE ${LIBSECRET_INCLUDE_DIRS})
target_compile_options(zelk_libsecret_headers INTERFACE ${LIBSECRET_CFLAGS_OTHER})
target_link_libraries(zelk_libsecret_headers INTERFACE ${CMAKE_DL_LIBS})
# The desktop application's Qt Quick interface: its QML modules, style, translations and the
# QML test runner.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Qml Quick QuickControls2 QuickTest Svg Test LinguistTools DBus Concurrent)

if(TARVOLINE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # cpp-httplib must be used with its own compile definitions, or it links and then crashes.
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(TARVOLINE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The one place where the spdlog flavour is chosen: its implementation is compiled once, into
# this static library with hidden symbols (foundation/spdlog/), and every program and every
# bundle links its own copy. So each module has a logger registry of its own and a bundle never
# merges its logger with the host's, while a file that logs parses only spdlog's declarations
# (header-only spdlog cost every such file some 8 s of compile time).
add_library(zelk_spdlog STATIC ${CMAKE_SOURCE_DIR}/foundation/spdlog/SpdlogLibrary.cpp)
target_compile_definitions(zelk_spdlog PUBLIC SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL)
target_include_directories(zelk_spdlog PUBLIC
  $<TARGET_PROPERTY:spdlog::spdlog_header_only,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(zelk_spdlog PUBLIC fmt::fmt Threads::Threads)
