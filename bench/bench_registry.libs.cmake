# The floor of the registry benchmark queries the store's SQLite file directly.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WX_BENCH_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
set(WX_BENCH_LIBS PkgConfig::WX_BENCH_SQLITE3)
