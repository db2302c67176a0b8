// SHA-256 against the standard's test vectors, whole and fed in uneven
// pieces that cross block boundaries; the portable fallback against the
// build's hash on many lengths; and a rendered file against Python's hashlib.
#include "output/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/test_util.h"
#include "output/sha256_portable.h"

namespace qvn_job {
namespace {

// Hashes the whole text in one update through the portable implementation and returns the
// lowercase hex of the 32-byte digest, for direct comparison with the table.
std::string portableHex(const std::string& text) {
    PortableSha256 sha;
    sha.update(text.data(), text.size());
    unsigned char digest[32];
    sha.finish(digest);
    return digestHex(digest);
}

// The vectors cover an empty input, one short block, a 56-byte message that needs a second padding
// block, and a million bytes.
TEST(Sha256, KnownDigestsWholeAndInPieces) {
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sha256Hex(c.text.data(), c.text.size()), c.digest);
        EXPECT_EQ(portableHex(c.text), c.digest) << "portable";
        Sha256 pieces;
        // Piece sizes run 1, 3, 7, 15, 31, 63, 30, 61, 26, … (step * 2 % 97 + 1), so they stay in
        // 1..97 and split 64-byte blocks at shifting offsets. The last piece is cut to what
        // remains, and the empty text makes no update at all.
        for (size_t at = 0, step = 1; at < c.text.size(); at += step, step = step * 2 % 97 + 1)
            pieces.update(c.text.data() + at, std::min(step, c.text.size() - at));
        EXPECT_EQ(pieces.hex(), c.digest) << c.text.size() << " bytes in pieces";
        // After reset the same object must give the same digest again, so reset has to clear both
        // the buffered bytes and the length.
        pieces.reset();
        pieces.update(c.text.data(), c.text.size());
        EXPECT_EQ(pieces.hex(), c.digest) << "after reset";
    }
}

// Every padding case: lengths around the 55/56/64-byte block edges.
TEST(Sha256, PortableFallbackGivesTheSameDigests) {
    std::string text;
    // Text of length n is hashed before byte n is added, so lengths 0..299 pass every 55/56/64
    // padding edge several times. Because 131 is odd, (n*131+7) & 0xff takes all 256 byte values
    // over any 256 consecutive n.
    for (size_t n = 0; n < 300; ++n) {
        EXPECT_EQ(portableHex(text), sha256Hex(text.data(), text.size())) << n << " bytes";
        text.push_back(static_cast<char>((n * 131 + 7) & 0xff));
    }
}

// The render runs with the temporary folder as its working directory, so job.json and x.wav are
// resolved there, while stdout and stderr go to the o and e files.
TEST(Sha256, RenderedFileMatchesPythonHashlib) {
    qvn_test::TempDir dir;
    const std::string folder = dir.path.string();
    qvn_test::writeAll(
        folder + "/job.json",
        R"({"out": "x.wav", "beats": 2, "notes": [{"start": 0, "duration": 1, "pitch": 57}]})");
    const std::string wav = folder + "/x.wav";
    const auto render =
        qvn_test::finishProgram(qvn_test::startProgram(QVN_RENDER_BIN, {"render", "job.json"},
                                                       folder + "/o", folder + "/e", folder),
                                folder + "/o", folder + "/e");
    ASSERT_EQ(render.status, 0) << render.err;
    // Python's print ends the hex digest with a newline, which is why "\n" is appended before
    // comparing.
    const auto python = qvn_test::finishProgram(
        qvn_test::startProgram("/usr/bin/python3",
                               {"-c",
                                "import hashlib, sys; "
                                "print(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest())",
                                wav},
                               folder + "/o", folder + "/e"),
        folder + "/o", folder + "/e");
    ASSERT_EQ(python.status, 0) << python.err;
    EXPECT_EQ(sha256OfFile(wav) + "\n", python.out);
    // Requires more than 44000 bytes, so the digests were compared on real audio rather than a
    // near-empty file.
    EXPECT_GT(qvn_test::readAll(wav).size(), 44u * 1000);
}

}  // namespace
}  // namespace qvn_job
