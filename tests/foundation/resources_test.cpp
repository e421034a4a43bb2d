// The plug-in's resources, as a host finds them through the loader.
#include <gtest/gtest.h>

#include <hostsdk/host.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// Loads the plug-in before each test and reads resources out of its module with the Win32 resource
// calls. Bytes finds a resource by type, id and language and copies it out, so the tests can
// compare whole contents, look at fixed offsets or search for text. SetUp has to succeed first,
// because every lookup goes through the loaded module.
class Resources : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin_.Load(SONDREL_PLUGIN_PATH)); }

    std::vector<unsigned char> Bytes(LPCWSTR type, WORD id, WORD language = 0) {
        HRSRC info = FindResourceExW(plugin_.Module(), type, MAKEINTRESOURCEW(id), language);
        // A resource that is not found gives an empty vector, so callers test the size or content
        // and never see a null pointer.
        if (info == nullptr)
            return {};
        auto* data =
            static_cast<unsigned char*>(LockResource(LoadResource(plugin_.Module(), info)));
        return std::vector<unsigned char>(data, data + SizeofResource(plugin_.Module(), info));
    }
    hostsdk::Plugin plugin_;
};

TEST_F(Resources, CustomResourcesHoldTheirExactBytes) {
    using Bytes_ = std::vector<unsigned char>;
    EXPECT_EQ(Bytes(TEXT("TYPE"), 1000), (Bytes_{0x00, 0x00, 0x54, 0x50, 0x4D, 0x49}));
    EXPECT_EQ(Bytes(TEXT("IMPT"), 1000), (Bytes_{0x00, 0x00, 0x45, 0x56, 0x41, 0x57}));
    EXPECT_EQ(Bytes(TEXT("TEXT"), 10000),
              (Bytes_{0x77, 0x61, 0x76, 0x00, 0x62, 0x77, 0x66, 0x00, 0x00}));
    // Type names are text and match without regard to case, as on Windows.
    EXPECT_EQ(Bytes(TEXT("text"), 10000).size(), 9u);
    EXPECT_TRUE(Bytes(TEXT("TEXT"), 10001).empty());
    // Here the type itself is absent, unlike id 10001 above. GetLastError must follow directly,
    // before another call can replace the code.
    EXPECT_EQ(FindResourceW(plugin_.Module(), MAKEINTRESOURCEW(1), TEXT("NONE")), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

TEST_F(Resources, VersionIs8000InUSEnglish) {
    std::vector<unsigned char> v = Bytes(RT_VERSION, 1, 0x409);
    // 40 bytes before the structure plus 13 fields of 4 bytes make 92, so the copy below stays
    // inside the vector.
    ASSERT_GE(v.size(), 92u);
    // VS_FIXEDFILEINFO follows the 6-byte header and "VS_VERSION_INFO" (padded to 40 bytes).
    uint32_t fixed[13];
    memcpy(fixed, v.data() + 40, sizeof fixed);
    EXPECT_EQ(fixed[0], 0xFEEF04BDu);
    EXPECT_EQ(fixed[2], 0x00080000u); // file version 8.0
    EXPECT_EQ(fixed[3], 0x00000000u); //              .0.0
    EXPECT_EQ(fixed[4], 0x00080000u); // product version 8.0
    EXPECT_EQ(fixed[5], 0x00000000u); //                 .0(.0)
    std::u16string text(reinterpret_cast<const char16_t*>(v.data()), v.size() / 2);
    // Language 0409 followed by code page 04b0, in hexadecimal.
    EXPECT_NE(text.find(u"040904b0"), std::u16string::npos);
    EXPECT_NE(text.find(u"8.0.0.0"), std::u16string::npos);
}

TEST_F(Resources, ManifestAsksForAsInvokerWithoutUIAccess) {
    std::vector<unsigned char> m = Bytes(RT_MANIFEST, 2, 0x409);
    std::string text(m.begin(), m.end());
    EXPECT_NE(text.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(text.find("uiAccess=\"false\""), std::string::npos);
}

} // namespace
