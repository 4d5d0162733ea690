// The directory search against `find DIR -name PATTERN` on the same trees:
// a nested tree of 20 x 16 x 16 folders (5,460 in all) with 100,000 files,
// and the same tree doubled (40 x 16 x 16, 200,000 files), so the doubling
// ratio shows whether the walk is linear. The version files are absent, so
// both walk the whole tree. Trials alternate the two programs (which one
// goes first alternates too) after one warm-up run of each, so both read
// from the page cache and share whatever load the machine has. Prints the
// median and the spread of each, their ratio, and how much longer the
// doubled tree took.
//
//   search_bench [--quick] [--trials N] [--flat]
//
// --quick uses a tenth of the files; --flat adds flat trees of 250 to
// 2000 folders.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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
int flatTree(const std::string& root, int folders) {
    for (int i = 0; i < folders; ++i) {
        const std::string d = root + "/folder" + std::to_string(i);
        fs::create_directories(d);
        touch(d + "/notes.txt");
        touch(d + "/data.dat");
    }
    return folders + 1;
}

// `tops` folders of 16 folders of 16 folders; `files` files spread over the
// deepest ones, every other one a .txt.
int nestedTree(const std::string& root, int tops, int files) {
    std::vector<std::string> leaves;
    for (int a = 0; a < tops; ++a)
        for (int b = 0; b < 16; ++b)
            for (int c = 0; c < 16; ++c) {
                const std::string d = root + "/a" + std::to_string(a) + "/b" + std::to_string(b) +
                                      "/c" + std::to_string(c);
                fs::create_directories(d);
                leaves.push_back(d);
            }
    for (int i = 0; i < files; ++i)
        touch(leaves[static_cast<size_t>(i) % leaves.size()] + "/file" + std::to_string(i) +
              (i % 2 ? ".txt" : ".dat"));
    return tops + tops * 16 + static_cast<int>(leaves.size());
}

double seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Spread {
    double median, low, high;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

// One search by a fresh window on the tree under `tree`'s drive C.
double timeSearch(TestSystem& tree, size_t* found) {
    TestSystem ts;
    ts.dialogs.setLenient(true);
    fs::remove(ts.driveC());
    fs::create_directory_symlink(tree.driveC(), ts.driveC());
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

struct Result {
    Spread ours, find;
};

Result compare(const std::string& name, int trials,
               const std::function<int(const std::string&)>& build) {
    TestSystem tree;
    const std::string root = tree.host(kDload);
    fs::create_directories(root);
    const int folders = build(root);
    size_t found = 0;
    timeFind(root);
    timeSearch(tree, &found);
    std::vector<double> ours, find;
    for (int i = 0; i < trials; ++i) {
        if (i % 2 == 0) {
            find.push_back(timeFind(root));
            ours.push_back(timeSearch(tree, &found));
        } else {
            ours.push_back(timeSearch(tree, &found));
            find.push_back(timeFind(root));
        }
    }
    const Result r{spread(ours), spread(find)};
    std::printf("%-30s %6d  %7.3f [%.3f-%.3f]  %7.3f [%.3f-%.3f]  %5.2f  %zu\n", name.c_str(),
                folders, r.ours.median, r.ours.low, r.ours.high, r.find.median, r.find.low,
                r.find.high, r.ours.median / r.find.median, found);
    std::fflush(stdout);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false, flat = false;
    int trials = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--flat") == 0)
            flat = true;
        else if (std::strcmp(argv[i], "--trials") == 0 && i + 1 < argc)
            trials = std::max(1, std::atoi(argv[++i]));
    }
    std::printf("%-30s %6s  %-22s  %-22s  %5s  %s\n", "tree", "dirs", "search s [min-max]",
                "find s [min-max]", "ratio", "found");
    if (flat)
        for (int n : {250, 500, 1000, 2000})
            compare(std::to_string(n) + " flat folders", trials,
                    [n](const std::string& root) { return flatTree(root, n); });
    const int files = quick ? 10000 : 100000;
    const Result one = compare(std::to_string(files) + " files, nested", trials,
                               [&](const std::string& r) { return nestedTree(r, 20, files); });
    const Result two = compare(std::to_string(2 * files) + " files, nested", trials,
                               [&](const std::string& r) { return nestedTree(r, 40, 2 * files); });
    std::printf("doubling the tree: search x%.2f, find x%.2f\n", two.ours.median / one.ours.median,
                two.find.median / one.find.median);
    return 0;
}
