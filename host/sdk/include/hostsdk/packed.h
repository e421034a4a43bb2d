// Byte-packed host records. Every field is read and written through Field<>, over memcpy at
// its byte offset: fields at odd offsets (186, 198, 207) stay correct, no packed struct is
// ever cast onto host memory, and every access is greppable by its record and name.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <type_traits>

static_assert(sizeof(void*) == 4, "host records hold 32-bit pointers: build for i386");

namespace hostsdk {

// The address of one host record of type `Record`, made once from the 32-bit value the host
// passed. The record's Field<> and Area<> accessors take it, and those of no other record do:
// a field of one record cannot be read through another's reference, and a handler whose two
// record arguments are swapped does not compile. Host code that builds records in its own
// buffers may keep using the plain-address overloads.
template <class Record> class Ref {
public:
    Ref() = default;
    explicit Ref(void* address) : address_(address) {}
    static Ref FromValue(uint32_t value) {
        return Ref(reinterpret_cast<void*>(static_cast<uintptr_t>(value)));
    }
    void* Address() const { return address_; }
    bool IsNull() const { return address_ == nullptr; }

private:
    void* address_ = nullptr;
};

// A field of `Record` at `Offset`, of type `T`. `Record::kSize` is the span of the record
// that the plug-in knows of; a field that does not fit it does not compile.
template <class Record, size_t Offset, class T> struct Field {
    static_assert(std::is_trivially_copyable<T>::value, "fields are plain values");
    static_assert(Offset + sizeof(T) <= Record::kSize, "field lies outside its record");
    using Type = T;
    static constexpr size_t kOffset = Offset;

    static T Get(const void* record) {
        T value;
        memcpy(&value, static_cast<const unsigned char*>(record) + Offset, sizeof value);
        return value;
    }
    static void Put(void* record, T value) {
        memcpy(static_cast<unsigned char*>(record) + Offset, &value, sizeof value);
    }
    static T Get(Ref<Record> record) { return Get(static_cast<const void*>(record.Address())); }
    static void Put(Ref<Record> record, T value) { Put(record.Address(), value); }
    static unsigned char* Address(Ref<Record> record) {
        return static_cast<unsigned char*>(record.Address()) + Offset;
    }
    // The field's own bytes, for byte-area fields (texts) that are copied, not read as values.
    static unsigned char* Address(void* record) {
        return static_cast<unsigned char*>(record) + Offset;
    }
    static const unsigned char* Address(const void* record) {
        return static_cast<const unsigned char*>(record) + Offset;
    }
};

// A byte area of `Size` bytes at `Offset` (texts, buffers inside a record).
template <class Record, size_t Offset, size_t Size> struct Area {
    static_assert(Offset + Size <= Record::kSize, "area lies outside its record");
    static constexpr size_t kOffset = Offset;
    static constexpr size_t kSize = Size;
    static unsigned char* Address(void* record) {
        return static_cast<unsigned char*>(record) + Offset;
    }
    static const unsigned char* Address(const void* record) {
        return static_cast<const unsigned char*>(record) + Offset;
    }
    static unsigned char* Address(Ref<Record> record) {
        return static_cast<unsigned char*>(record.Address()) + Offset;
    }
};

// A 32-bit value that holds an address.
template <class T> inline T* AsPointer(uint32_t value) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(value));
}
inline uint32_t FromPointer(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

} // namespace hostsdk
