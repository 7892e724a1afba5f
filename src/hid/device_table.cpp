/*
 * Holds the accepted devices as fixed rows and finds the row for a vendor and product id.
 * ExamineDevicePath passes the found row's type number and flags to AddDevice, where the flags
 * take part in choosing when the device is started. The result is a row index, not a type number:
 * product 0xD016 gives 22, whose type is 23.
 */
#include "hid/device_table.h"

#include "base/variant.h"

namespace corv {

namespace {
constexpr uint16_t V = kHalvexVendorId;
constexpr uint16_t G2 = kStartGroupSecond;
constexpr uint16_t G3 = kStartGroupThird;
constexpr uint16_t B2 = kSecondIlluminatorBank;
}  // namespace

// clang-format off
const SupportedDevice SupportedDeviceTable[] = {
    // type flags vendor product
    {  1,  0,  V, 0xB200 },
    {  2,  0,  V, 0xB201 },
    {  3,  0,  V, 0xC200 },
    {  4,  0,  V, 0xC201 },
    {  5,  0,  V, 0xC202 },
    {  6,  0,  V, 0xC203 },
    {  7,  0,  V, 0xC204 },
    {  8,  0,  V, 0xC205 },
    {  9,  0,  V, 0xC206 },
    { 10,  0,  V, 0xC207 },
    { 11,  G2, V, 0xDA40 },
    { 12,  G2, V, 0xDA42 },
    { 13,  G3, V, 0xD000 },
    { 14,  G3, V, 0xD001 },
    { 15,  G3, V, 0xD002 },
    { 16,  G3, V, 0xD003 },
    { 17,  G3, V, 0xD004 },
    { 18,  G3, V, 0xD005 },
    { 19,  G3, V, 0xD006 },
    { 20,  G3, V, 0xD007 },
    { 21,  G3, V, 0xD008 },
    { 22,  G3, V, 0xD009 },
    { 23,  B2, V, 0xD016 },
    { 24,  0,  V, 0xD017 },
    { 25,  0,  V, 0xD018 },
    { 26,  G3, V, 0xD015 },
    { 27,  0,  V, 0xC208 },
    { 28,  G3, V, 0xD00A },
    { 29,  G3, V, 0xD00B },
    { 30,  G3, V, 0xD00C },
    { 31,  G3, V, 0xD00D },
    { 32,  G3, V, 0xD00E },
    { 33,  G3, V, 0xD00F },
    { 34,  G3, V, 0xD010 },
    { 35,  G3, V, 0xD011 },
    { 36,  G3, V, 0xD012 },
    { 37,  G3, V, 0xD013 },
    { 38,  G3, V, 0xD014 },
    { 39,  G3, V, 0xE000 },
    { 40,  G3, V, 0xE001 },
    // The 32-bit module ends here.
    { 41,  0,  V, 0xD01D },
    { 42,  0,  V, 0xD01E },
    { 43,  0,  V, 0xD02F },
    { 44,  0,  V, 0xD030 },
    { 45,  0,  V, 0xD031 },
    { 46,  0,  V, 0xD037 },
    {  0,  0,  0, 0 },
};
// clang-format on

namespace {
// Counts the rows before the closing zero row, so adding or removing rows means changing these
// numbers too. With 40, product 0xD01D (index 40) is not found.
constexpr int kRows = variant::kIs32 ? 40 : 46;
}

int FindSupportedDevice(uint16_t vendorId, uint16_t productId) {
    // The zero row is never compared, so ids 0 and 0, as in a zeroed attributes record, give -1.
    for (int i = 0; i < kRows && SupportedDeviceTable[i].vendorId != 0; ++i)
        if (SupportedDeviceTable[i].vendorId == vendorId && SupportedDeviceTable[i].productId == productId) return i;
    return -1;
}

}  // namespace corv
