// Keeps a Wine prefix's helper processes (services, the desktop) running for a whole test run, so
// each test does not pay for starting them again. Ends when killed.
#include <windows.h>

int main() {
    GetDesktopWindow();
    Sleep(INFINITE);
    return 0;
}
