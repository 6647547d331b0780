// A loadable module with one exported function.
extern "C" __attribute__((visibility("default"))) int tbx64TestModuleAnswer()
{
    return 42;
}
