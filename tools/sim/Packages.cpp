// Writes sample upgrade packages (layout in Packages.h).
#include "sim/Packages.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/Sha256.h"
#include "sim/CyclerSim.h"
#include "sim/SRecord.h"

namespace nvx::sim {
namespace {

namespace fs = std::filesystem;

// Writes sample upgrade packages: version files, firmware images with their digest lists, and zip
// archives built byte by byte. One helper in writePackages() creates the folders, writes the file
// and notes its path; a failure throws and leaves the files written before it in place. Image and
// archive data come from generators seeded with the name and the seed option, so equal options
// repeat them. The checksum here is the reflected CRC-32 that zip uses, with a table filled on the
// first call; its entry 1 is nonzero once filled.
uint32_t crc32(std::string_view data) {
    static uint32_t table[256] = {};
    if (table[1] == 0)
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    uint32_t crc = 0xFFFFFFFFu;
    for (char ch : data) crc = table[(crc ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Zip fields are little-endian: 0x04034b50 written through le32() becomes the bytes 50 4B 03 04.
// Higher bits of a wider value are cut off.
void le16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void le32(std::string& out, uint32_t v) {
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
}

// FNV-1a with the seed mixed into the start value, so that different names normally get different
// data under one seed.
uint32_t nameSeed(const std::string& name, unsigned seed) {
    uint32_t h = 2166136261u ^ seed;
    for (char c : name) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    return h;
}

void writeFile(const fs::path& path, const std::string& contents) {
    // Binary mode keeps line ends as they are, so the bytes on disk match the digests computed
    // from the string.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    // Closing flushes the buffer, so a write error that shows up only then, such as a full disk,
    // is still caught by the check below.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::string sampleImage(const std::string& fileName, int sectionOffset, const PackageOptions& opt,
                        const std::string& version) {
    // The offset counts 4 KB sections: offset 0x10 gives address 0x10000. The version changes only
    // the header record, as the data seed depends on the file name and the seed option.
    return makeImage(version.empty() ? fileName : fileName + " " + version, opt.records,
                     static_cast<uint32_t>(sectionOffset) * 0x1000, nameSeed(fileName, opt.seed),
                     opt.bytesPerRecord, opt.lineEnd);
}

std::string sampleArchive(const std::string& memberName, size_t bytes, unsigned seed) {
    std::string data;
    // Setting the low bit keeps the state from being zero, where the xorshift steps would produce
    // only zero bytes.
    uint32_t state = nameSeed(memberName, seed) | 1;
    for (size_t i = 0; i < bytes; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        data += static_cast<char>(state & 0xFF);
    }
    const uint32_t crc = crc32(data);
    // The date packs years since 1980, month and day: 46, 1 and 1 give 0x5C21. A fixed value keeps
    // the archive independent of the day it is made.
    const uint16_t dosTime = 0, dosDate = (46 << 9) | (1 << 5) | 1;  // 2026-01-01
    std::string zip;
    le32(zip, 0x04034b50);  // local file header
    le16(zip, 10);
    le16(zip, 0);
    le16(zip, 0);  // stored
    le16(zip, dosTime);
    le16(zip, dosDate);
    le32(zip, crc);
    // Compressed and uncompressed size are equal because the member is stored as it is.
    le32(zip, static_cast<uint32_t>(data.size()));
    le32(zip, static_cast<uint32_t>(data.size()));
    le16(zip, static_cast<uint32_t>(memberName.size()));
    le16(zip, 0);
    zip += memberName;
    zip += data;
    // The end record must repeat this offset. For the member "fe-dload.bin" with 4096 bytes it is
    // 30 + 12 + 4096 = 4138.
    const uint32_t centralStart = static_cast<uint32_t>(zip.size());
    le32(zip, 0x02014b50);  // central directory entry
    le16(zip, 20);
    le16(zip, 10);
    le16(zip, 0);
    le16(zip, 0);
    le16(zip, dosTime);
    le16(zip, dosDate);
    le32(zip, crc);
    le32(zip, static_cast<uint32_t>(data.size()));
    le32(zip, static_cast<uint32_t>(data.size()));
    le16(zip, static_cast<uint32_t>(memberName.size()));
    le16(zip, 0);
    le16(zip, 0);
    le16(zip, 0);
    le16(zip, 0);
    le32(zip, 0);
    le32(zip, 0);  // local header offset
    zip += memberName;
    // Measured before the end record is added: the 46 fixed bytes plus the name, so 58 for a
    // 12-character name.
    const uint32_t centralSize = static_cast<uint32_t>(zip.size()) - centralStart;
    le32(zip, 0x06054b50);  // end of central directory
    le16(zip, 0);
    le16(zip, 0);
    // Number of entries on this disk, then in total.
    le16(zip, 1);
    le16(zip, 1);
    le32(zip, centralSize);
    le32(zip, centralStart);
    le16(zip, 0);
    return zip;
}

std::vector<std::string> writePackages(const std::string& root, const PackageOptions& opt) {
    if (opt.records < 0 || opt.records > kMaxImageRecords)
        throw std::runtime_error("records per image must be 0.." +
                                 std::to_string(kMaxImageRecords));
    // A data record's count byte covers 3 address bytes, the data and the checksum: 250 data bytes
    // give 254, which still fits in one byte.
    if (opt.bytesPerRecord < 1 || opt.bytesPerRecord > 250)
        throw std::runtime_error("bytes per record must be 1..250");
    const fs::path dload = fs::path(root) / "dload";
    std::vector<std::string> written;
    auto put = [&](const fs::path& rel, const std::string& contents) {
        std::error_code ec;
        fs::create_directories((dload / rel).parent_path(), ec);
        if (ec)
            throw std::runtime_error("cannot create " + (dload / rel).parent_path().string() +
                                     ": " + ec.message());
        writeFile(dload / rel, contents);
        // Noted only after the write succeeded, and relative to root rather than to the dload
        // folder.
        written.push_back((fs::path("dload") / rel).string());
    };

    // Version files: each keyword is followed directly by its value, since the
    // program takes everything after the keyword as the value.
    const std::string& eol = opt.lineEnd;
    put("helion.txt",
        "Norvane AXR-605 firmware package" + eol + "VERSION" + opt.helionVersion + eol);
    put("quorva.txt",
        "Norvane AXR-628 firmware package" + eol + "VERSION" + opt.quorvaVersion + eol);
    put("bivex.txt", "Norvane AXR-621 software package" + eol + "VERSION" + opt.bivexVersion + eol +
                         "FRONTEND" + opt.bivexFrontEnd + eol + "FRONTEND2" + opt.bivexFrontEnd +
                         eol);

    for (Model m : {Model::Helion, Model::Quorva}) {
        const std::string folder =
            m == Model::Helion ? "nvupgrade/nv-helion" : "nvupgrade/nv-quorva";
        // The digests of the images, in the format of sha256sum, so that a
        // copy damaged on its way can be told from the package.
        std::string sums;
        for (const auto& entry : imageSequence(m)) {
            // Each image names the version in its header, which the
            // simulated cycler reports once it runs them.
            const std::string image =
                sampleImage(entry.file, entry.offset, opt,
                            m == Model::Helion ? opt.helionVersion : opt.quorvaVersion);
            put(fs::path(folder) / entry.file, image);
            platform::Sha256 h;
            h.update(image);
            // Two spaces between digest and name are what sha256sum writes. The digest covers the
            // whole file, line ends included.
            sums += h.hexDigest() + "  " + entry.file + "\n";
        }
        put(fs::path(folder) / "SHA256SUMS", sums);
    }

    static const char* const archives[] = {"dload.zip",  "dload2.zip", "dload3.zip",
                                           "dload4.zip", "dload5.zip", "dload6.zip"};
    for (const char* kind : {"fe", "firm"})
        for (const char* a : archives) {
            // Drops ".zip": "fe" and "dload2.zip" give "fe-dload2.bin". The kind is part of the
            // name, and the name seeds the data, so archives of the same file name differ between
            // the two folders.
            const std::string member = std::string(kind) + "-" +
                                       std::string(a).substr(0, std::string(a).size() - 4) + ".bin";
            put(fs::path(kind) / a, sampleArchive(member, opt.archiveBytes, opt.seed));
        }
    return written;
}

}  // namespace nvx::sim
