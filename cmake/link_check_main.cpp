// The program each static library is linked into alone: it only has to
// link. A library that brings its own main (a test main) takes precedence.
__attribute__((weak)) int main()
{
    return 0;
}
