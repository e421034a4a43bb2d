#include "entry/handlers.h"
#include "hostlibs/host_libraries.h"
#include "module/process_state.h"

#include <hostsdk/records/format.h>

namespace sondrel {
namespace {
constexpr char kDisplayNameKey[] = "$$$/Hollowmark/Importers/Sondrel/Name=Windows WAVE audio file";
constexpr char kShortNameKey[] = "$$$/Hollowmark/Importers/Sondrel/ShortName=Windows Waveform";
constexpr int kExtensionListResource = 10000;
} // namespace

// The plug-in describes one format, at index 0. Reads the module object without a count:
// the host asks only between load and Shutdown, while ModuleReference holds it.
ResultCode GetFormatDescription(uint32_t formatIndex, Ref<FormatDescriptionRecord> record) {
    using R = FormatDescriptionRecord;
    if (formatIndex != 0)
        return ResultNoMoreFormats;
    R::FourCC::Put(record, kWaveFourCC);
    // Translations longer than their fields are cut, keeping the zero byte inside.
    CopyTextToField(LocalizedText(kDisplayNameKey), R::DisplayName::Address(record),
                    R::DisplayName::kSize);
    CopyTextToField(LocalizedText(kShortNameKey), R::ShortName::Address(record),
                    R::ShortName::kSize);

    if (Vesk::Module* module = ModuleReference.Get()) {
        HostString type = quorvcore::utility::AsciiToUTF16("TEXT", 4);
        uint32_t length = 0;
        if (void* data = module->LoadResourceData(kExtensionListResource, type, &length)) {
            // The list is ours and short; the bound only guards against a damaged image.
            if (length > R::Extensions::kSize)
                length = R::Extensions::kSize;
            LQ_CopyMemory(R::Extensions::Address(record), data, length);
            module->ReleaseResourceData(data);
        }
    }
    R::Flags::Put(record, kFormatFlags);
    return ResultNoError;
}

} // namespace sondrel
