// The block SetTimecode hands to the media library: each text cut at its limit, every other
// byte zero, and no byte of the host's fields read past their room.
#include "services/services.h"

#include <hostsdk/records/metadata.h>

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

using hostsdk::TimecodeRequest;

TEST(TimeDataBlock, TextsAreCutAtTheirLimits) {
    struct Case {
        const char* name;
        size_t field;       // request offset
        size_t room;        // request room
        size_t length;      // characters given (room: no zero in the field at all)
        size_t blockOffset; // where the text lands in the block
        size_t copied;      // characters expected in the block
    };
    const Case cases[] = {
        {"text1 of 17", 8, 26, 17, 0, 17},
        {"text1 of 18", 8, 26, 18, 0, 17},
        {"text1 filling its field", 8, 26, 26, 0, 17},
        {"text2 of 25", 34, 26, 25, 28, 17},
        {"text3 of 39", 60, 40, 39, 56, 39},
        {"text3 of 40", 60, 40, 40, 56, 39},
        {"text4 of 3", 100, 40, 3, 96, 3},
        {"text5 of 255", 140, 256, 255, 136, 255},
        {"text5 filling its field", 140, 256, 256, 136, 255},
        {"empty text1", 8, 26, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> request(TimecodeRequest::kSize, 0);
        memset(request.data() + c.field, 'x', c.length);
        unsigned char block[hostsdk::TimeDataBlock::kSize];
        memset(block, 0xA5, sizeof block);
        sondrel::BuildTimeDataBlock(hostsdk::Ref<hostsdk::TimecodeRequest>(request.data()), block);
        for (size_t i = 0; i < sizeof block; ++i) {
            bool inText = i >= c.blockOffset && i < c.blockOffset + c.copied;
            ASSERT_EQ(block[i], inText ? 'x' : 0) << "block offset " << i;
        }
    }
    // A 300-character text5 (longer than its field can hold in a real request) ends with a
    // zero at the block's last byte.
    std::vector<unsigned char> request(TimecodeRequest::kSize + 100, 0);
    memset(request.data() + 140, '5', 300);
    unsigned char block[hostsdk::TimeDataBlock::kSize];
    sondrel::BuildTimeDataBlock(hostsdk::Ref<hostsdk::TimecodeRequest>(request.data()), block);
    EXPECT_EQ(block[390], '5');
    EXPECT_EQ(block[391], 0);
}

} // namespace
