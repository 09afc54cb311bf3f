// A command for the notification tests: writes what it was given (its
// arguments, KOLVANE_ALARME, KOLVANE_ETAT, its standard input) to a file of
// its own in the folder named by its first argument, then sleeps for the
// milliseconds of KOLVANE_TEST_SLEEP, if set, and exits with the status of
// KOLVANE_TEST_EXIT.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 64;
    const std::string input((std::istreambuf_iterator<char>(std::cin)),
                            std::istreambuf_iterator<char>());
    const std::string base = std::string(argv[1]) + "/" + std::to_string(getpid());
    {
        std::ofstream out(base + ".part");
        for (int i = 1; i < argc; ++i)
            out << "arg=" << argv[i] << "\n";
        const char *alarm = std::getenv("KOLVANE_ALARME");
        const char *state = std::getenv("KOLVANE_ETAT");
        out << "KOLVANE_ALARME=" << (alarm ? alarm : "(none)") << "\n";
        out << "KOLVANE_ETAT=" << (state ? state : "(none)") << "\n";
        out << "stdin=" << input;
    }
    // Whole or not there: the test reads only finished records.
    std::rename((base + ".part").c_str(), (base + ".txt").c_str());
    if (const char *sleep = std::getenv("KOLVANE_TEST_SLEEP"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleep)));
    const char *status = std::getenv("KOLVANE_TEST_EXIT");
    return status ? std::atoi(status) : 0;
}
