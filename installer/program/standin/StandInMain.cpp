// A small stand-in for the main program, carried in the installer's payload when the build
// has no main program target: it only says what it is.
#include <cstdio>

int main()
{
    std::puts ("orvek Tornadisk 1.0.0 (stand-in build)");
    return 0;
}
