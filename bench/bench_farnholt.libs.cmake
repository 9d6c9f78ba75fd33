# The bulk status table of Farnholt, measured without the JVM and the product.
set(WX_BENCH_LIBS farnholt_core)
