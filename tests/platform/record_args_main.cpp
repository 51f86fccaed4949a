// Writes its arguments after the first, one per line, to the file named by
// the first, then exits: shows exactly what a launcher passed.
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::ofstream out(argv[1] + std::string(".tmp"));
    for (int i = 2; i < argc; ++i) out << argv[i] << '\n';
    out.close();
    std::rename((argv[1] + std::string(".tmp")).c_str(), argv[1]);
    return 0;
}
