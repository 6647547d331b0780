// Gives the tests an address inside this library.
extern "C" __attribute__((visibility("default"))) int tbxmm_res_testlib_anchor()
{
    return 7;
}
