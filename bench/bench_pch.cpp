// The translation unit that builds the benchmarks' precompiled header.
