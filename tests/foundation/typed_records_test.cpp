// What the typed record references rule out, checked when this file compiles: a field read
// through another record's reference, a handler's record arguments in the wrong order, and a
// raw handle value or address where the dispatch hands over resolved ones.
#include "entry/handlers.h"

#include <type_traits>
#include <utility>

namespace {

using namespace hostsdk;
using sondrel::FileHandle;

template <class F, class Address, class = void> struct CanRead : std::false_type {};
template <class F, class Address>
struct CanRead<F, Address, std::void_t<decltype(F::Get(std::declval<Address>()))>>
    : std::true_type {};

// A field is read through its own record's reference, or (host code) a plain address.
static_assert(CanRead<FileInfoRecord::FrameCount, Ref<FileInfoRecord>>::value, "own record");
static_assert(CanRead<FileInfoRecord::FrameCount, void*>::value, "host buffers");
static_assert(!CanRead<FileInfoRecord::FrameCount, Ref<FileAccessRecord>>::value,
              "a FileInfoRecord field through a FileAccessRecord reference");
static_assert(!CanRead<TrimRequest::Record, Ref<TrimQuery>>::value,
              "a TrimRequest field through a TrimQuery reference");

template <class F, class... A> constexpr bool kCalls = std::is_invocable<F, A...>::value;

static_assert(kCalls<decltype(&sondrel::TrimFile), Ref<FileAccessRecord>, Ref<TrimRequest>>,
              "TrimFile in its order");
static_assert(!kCalls<decltype(&sondrel::TrimFile), Ref<TrimRequest>, Ref<FileAccessRecord>>,
              "TrimFile with its arguments swapped");
static_assert(kCalls<decltype(&sondrel::GetFileInfo), FileHandle, Ref<FileInfoRecord>>,
              "GetFileInfo in its order");
static_assert(!kCalls<decltype(&sondrel::GetFileInfo), Ref<FileInfoRecord>, FileHandle>,
              "GetFileInfo with its arguments swapped");
static_assert(!kCalls<decltype(&sondrel::GetFileInfo), FileHandle, Ref<FileAccessRecord>>,
              "GetFileInfo given the access record for the info record");
static_assert(!kCalls<decltype(&sondrel::ImportAudio), uint32_t, void*>,
              "a raw handle value and address");
static_assert(!kCalls<decltype(&sondrel::GetMetadata), FileHandle, Ref<TimecodeRequest>>,
              "a timecode request to GetMetadata");

} // namespace
