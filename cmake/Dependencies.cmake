# Every library comes from Debian bookworm; scripts/setup installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(LibArchive REQUIRED)
find_package(LibLZMA REQUIRED)
find_package(PNG REQUIRED)
find_package(fmt CONFIG REQUIRED)
find_package(spdlog CONFIG REQUIRED)
find_package(nlohmann_json 3.11 CONFIG REQUIRED)
find_package(libjpeg-turbo CONFIG REQUIRED)
# The metadata of Forge and NeoForge mods.
find_package(tomlplusplus CONFIG REQUIRED)
# Import reads the Modrinth App's database, read-only.
find_package(SQLite3 REQUIRED)
# Installed by scripts/setup but looked for only once its first user lands:
# Boost 1.81 (headers).

# No CMake config on bookworm for these: pkg-config only.
pkg_check_modules(LIBZIP    REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(RE2       REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(IDN2      REQUIRED IMPORTED_TARGET libidn2)
pkg_check_modules(SODIUM    REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(WEBKIT    REQUIRED IMPORTED_TARGET webkit2gtk-4.1>=2.40 gtk+-3.0 libsoup-3.0)
pkg_check_modules(DBUSMENU  REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)
# SRV lookups of the server ping.
pkg_check_modules(CARES     REQUIRED IMPORTED_TARGET libcares)
# The YAML of workspace manifests and plugin descriptors: libyaml's parser.
pkg_check_modules(LIBYAML   REQUIRED IMPORTED_TARGET yaml-0.1)

# QUIC for the relay client, with GnuTLS as its TLS.
pkg_check_modules(NGTCP2    REQUIRED IMPORTED_TARGET libngtcp2 libngtcp2_crypto_gnutls)
pkg_check_modules(GNUTLS    REQUIRED IMPORTED_TARGET gnutls)

# The HTTP servers of the local control endpoint and the dev host, and the
# loopback servers of the test support. cpp-httplib is a compiled library
# whose ABI depends on the -D flags its .pc carries.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

if(VARU_BUILD_TESTS OR VARU_BUILD_BENCH)
  find_package(GTest CONFIG REQUIRED)
endif()
if(VARU_BUILD_BENCH)
  find_package(benchmark CONFIG REQUIRED)
endif()
