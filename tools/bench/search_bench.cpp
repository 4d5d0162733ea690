// The directory search against `find DIR -name PATTERN` on the same trees:
// flat trees of 250 to 2000 folders and a nested tree of about 100,000 files.
// The version files are absent, so both walk the whole tree. Prints the
// median of three runs of each (after one warm-up run, so both read from
// the page cache).
//
//   search_bench [--quick]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TestSystem.h"

using namespace nvx;
using namespace nvx::test;
namespace fs = std::filesystem;

namespace {

const char* kDload = "C:\\Program Files\\Norvane\\NVX\\dload";

void touch(const std::string& path) { std::ofstream(path).put('x'); }

// `folders` folders directly in the root, one .txt and one .dat file each.
void flatTree(const std::string& root, int folders) {
    for (int i = 0; i < folders; ++i) {
        const std::string d = root + "/folder" + std::to_string(i);
        fs::create_directories(d);
        touch(d + "/notes.txt");
        touch(d + "/data.dat");
    }
}

// 20 folders of 16 folders of 16 folders; `files` files spread over the
// deepest ones, every other one a .txt.
int nestedTree(const std::string& root, int files) {
    std::vector<std::string> leaves;
    int folders = 0;
    for (int a = 0; a < 20; ++a)
        for (int b = 0; b < 16; ++b)
            for (int c = 0; c < 16; ++c) {
                const std::string d = root + "/a" + std::to_string(a) + "/b" + std::to_string(b) +
                                      "/c" + std::to_string(c);
                fs::create_directories(d);
                leaves.push_back(d);
            }
    folders = 20 + 20 * 16 + static_cast<int>(leaves.size());
    for (int i = 0; i < files; ++i)
        touch(leaves[static_cast<size_t>(i) % leaves.size()] + "/file" + std::to_string(i) +
              (i % 2 ? ".txt" : ".dat"));
    return folders;
}

double seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double timeSearch(TestSystem& ts, size_t* found) {
    auto& search = ts.sys->search;
    search.load();
    search.setFoundListCapacity(1u << 30);
    const auto start = std::chrono::steady_clock::now();
    search.cmdSearch_Click();
    const double s = seconds(start);
    *found = search.model().lstFoundFiles.items.size();
    return s;
}

double timeFind(const std::string& root) {
    const std::string cmd = "find '" + root + "' -name '*.txt' > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "find failed\n");
    return seconds(start);
}

void compare(const char* name, const std::function<void(const std::string&)>& build) {
    TestSystem ts;
    ts.dialogs.setLenient(true);
    const std::string root = ts.host(kDload);
    fs::create_directories(root);
    build(root);
    size_t found = 0;
    timeFind(root);
    timeSearch(ts, &found);
    std::vector<double> ours, find;
    for (int i = 0; i < 3; ++i) {
        find.push_back(timeFind(root));
        TestSystem again;  // a fresh window each time, on the same tree
        again.dialogs.setLenient(true);
        fs::remove(again.driveC());
        fs::create_directory_symlink(ts.driveC(), again.driveC());
        ours.push_back(timeSearch(again, &found));
    }
    const double o = median(ours), f = median(find);
    std::printf("%-34s search %8.3f s   find %8.3f s   ratio %5.2f   (%zu files found)\n", name, o,
                f, o / f, found);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const std::vector<int> flat =
        quick ? std::vector<int>{250} : std::vector<int>{250, 500, 1000, 2000};
    for (int n : flat)
        compare((std::to_string(n) + " flat folders").c_str(),
                [n](const std::string& root) { flatTree(root, n); });
    const int files = quick ? 10000 : 100000;
    int folders = 0;
    compare((std::to_string(files) + " files in nested folders").c_str(),
            [&](const std::string& root) { folders = nestedTree(root, files); });
    std::printf("(the nested tree has %d folders)\n", folders);
    return 0;
}
