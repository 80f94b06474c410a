// A device's row in the device list: the fifteen columns our search reply fills, and the columns
// that say how the device was found across protocols.
#pragma once

#include "discovery/Datagrams.h"

#include <array>
#include <string>
#include <string_view>

// The columns our own reply fills, first and in this order whatever else a row shows.
constexpr int kDeviceColumnCount = 15;
// The columns after them: which protocols answered, the manufacturer, the clock offset and the
// ONVIF login.
constexpr int kAddedColumnCount = 4;
constexpr int kListColumnCount = kDeviceColumnCount + kAddedColumnCount;

// The columns of the device list, as a row click reads them back.
enum DeviceColumn {
    kColumnIndex = 0,
    kColumnModel = 1,
    kColumnDeviceName = 2,
    kColumnFirmware = 3,
    kColumnIpAddress = 4,
    kColumnSubnetMask = 5,
    kColumnGateway = 6,
    kColumnDns = 7,
    kColumnMac = 8,
    kColumnHttpPort = 9,
    kColumnRtspPort = 10,
    kColumnMobilePort = 11,
    kColumnChannels = 12,
    kColumnDhcp = 13,
    kColumnType = 14,
    kColumnProtocols = 15,
    kColumnManufacturer = 16,
    kColumnClockOffset = 17,
    kColumnLogin = 18,
};

// Only devices of these kinds are listed: the model text holds "DVR", "IPCAMERA", "DECODER" or
// "NVR" (case-sensitive, anywhere).
bool IsListedModel(std::string_view model);

// The fifteen texts of a row, 8-bit (ANSI) as the reply holds them; `rowNumber` is the Index.
std::array<std::string, kDeviceColumnCount> DeviceRowTexts(const SearchReply& reply, int rowNumber);
