// Benchmark-only LD_PRELOAD shim: fsync and fdatasync return at once without flushing, so
// that a benchmark can measure a program's write path with and without its flushes.
extern "C" {

int fsync(int)
{
    return 0;
}

int fdatasync(int)
{
    return 0;
}
}
