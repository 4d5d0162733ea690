// Sample upgrade packages: the download folder with the version files, the
// Helion and Quorva firmware images and the Bivex archives, as the program
// expects to find them after a package has been unpacked.
//
//   <root>/dload/helion.txt, quorva.txt, bivex.txt
//   <root>/dload/nvupgrade/nv-helion/AXRJUMP.0 ... AXRMAIN.0   (nine images)
//   <root>/dload/nvupgrade/nv-quorva/QDRJUMP.0 ... QRVMAIN.0   (eighteen images)
//   <root>/dload/fe/dload.zip ... dload6.zip                    (front end)
//   <root>/dload/firm/dload.zip ... dload6.zip                  (firmware)
#pragma once

#include <string>
#include <vector>

namespace nvx::sim {

struct PackageOptions {
    int records = 20;  // data records per image (at most kMaxImageRecords)
    int bytesPerRecord = 32;
    std::string lineEnd = "\r\n";
    std::string helionVersion = "3.10";
    std::string quorvaVersion = "2.04";
    std::string bivexVersion = "1.20";
    std::string bivexFrontEnd = "1.05";  // "1.06" makes the program send the six-archive series
    size_t archiveBytes = 4096;          // payload of each Bivex archive
    unsigned seed = 1;
};

// The program holds 2001 records per image, the S0 header and the
// termination record included.
constexpr int kMaxImageRecords = 2001 - 2;

// The image file of one section, as written by writePackages: its S0 header
// is the file name, then the package version when one is given.
std::string sampleImage(const std::string& fileName, int sectionOffset, const PackageOptions& opt,
                        const std::string& version = {});

// A small valid zip archive holding one stored member of pseudo-random bytes.
std::string sampleArchive(const std::string& memberName, size_t bytes, unsigned seed);

// Writes the whole layout under root; returns the files written (paths
// relative to root). Throws std::runtime_error naming the path on failure.
std::vector<std::string> writePackages(const std::string& root, const PackageOptions& opt);

}  // namespace nvx::sim
