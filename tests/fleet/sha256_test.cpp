// The content digest files are known by: FIPS 180-4's examples, a block boundary at every
// offset of a split update, and a file's digest equal to its bytes' digest.
#include <gtest/gtest.h>

#include <string>

#include "fleet/sha256.h"
#include "support/test_util.h"

namespace {

// Checks the incremental hasher and the file hasher against each other: published digests pin the
// one-shot result, which then serves as the reference for split updates and for a file's content.
std::string Digest(const std::string& bytes) {
    fleet::Sha256 sha;
    sha.Update(bytes.data(), bytes.size());
    return sha.HexDigest();
}

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    // The last input fills exactly 15625 blocks of 64 bytes, so its padding takes a block of its
    // own.
    const Case cases[] = {
            {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
            {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
            // 56 bytes: the length no longer fits the first block's padding.
            {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
             "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
            {std::string(1000000, 'a'),
             "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Digest(c.input), c.digest) << c.input.size();
}

TEST(Sha256, SplitUpdatesGiveTheWholeDigest) {
    std::string text;
    // The period of 53 does not divide the 64-byte block: block 0 starts with 'A', block 1 with
    // 'L' (64 % 53 = 11), so swapped or repeated blocks change the digest.
    for (int i = 0; i < 300; ++i) text += static_cast<char>('A' + i % 53);
    const std::string whole = Digest(text);
    // Both ends are included: cuts 0 and 300 make one of the two updates empty.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        fleet::Sha256 sha;
        sha.Update(text.data(), cut);
        sha.Update(text.data() + cut, text.size() - cut);
        ASSERT_EQ(sha.HexDigest(), whole) << "cut at " << cut;
    }
}

TEST(Sha256, FileDigestAndSize) {
    spk::TempDir dir;
    ASSERT_FALSE(dir.Create().empty());
    std::string bytes(3 << 20, 'x');
    // A zero byte inside the content shows up any handling that stops at a terminator.
    bytes[12345] = '\0';
    ASSERT_TRUE(dir.WriteFile("f.bin", bytes));
    std::string hex, error;
    uint64_t size = 0;
    ASSERT_TRUE(fleet::HashFile(dir.path() + "/f.bin", &hex, &size, &error)) << error;
    EXPECT_EQ(hex, Digest(bytes));
    EXPECT_EQ(size, bytes.size());
    EXPECT_FALSE(fleet::HashFile(dir.path() + "/missing", &hex, &size, &error));
    EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
    EXPECT_FALSE(fleet::HashFile(dir.path(), &hex, &size, &error));
    // Compared whole, so the message left by the missing file must have been replaced.
    EXPECT_EQ(error, "not a regular file");
}

}  // namespace
