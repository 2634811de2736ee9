// SPDX-License-Identifier: MIT
// descriptors.h - what the stick tells about itself: its USB descriptors and
// its HID report descriptor, and the HID class's names for what a host asks
// of it, shared by the device-node and the kernel-level front-ends.
#ifndef CORVANE_SIM_NODES_DESCRIPTORS_H
#define CORVANE_SIM_NODES_DESCRIPTORS_H

#include "model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane_sim::nodes {

using Bytes = std::vector<uint8_t>;

// Descriptor types, as GET_DESCRIPTOR names them.
constexpr uint8_t kDescriptorDevice = 0x01;
constexpr uint8_t kDescriptorConfiguration = 0x02;
constexpr uint8_t kDescriptorString = 0x03;

// The HID class's descriptor types, requests and report types, by their
// names in the HID class definition.
constexpr uint8_t kDescriptorHid = 0x21;
constexpr uint8_t kDescriptorReport = 0x22;
constexpr uint8_t kRequestGetReport = 0x01;
constexpr uint8_t kRequestSetReport = 0x09;
constexpr uint8_t kRequestSetIdle = 0x0A;
constexpr uint8_t kReportTypeInput = 0x01;
constexpr uint8_t kReportTypeFeature = 0x03;

// String descriptor indexes; 0 in the device descriptor means "none".
enum StringIndex : uint8_t { kLanguages = 0, kManufacturer = 1, kProduct = 2, kSerial = 3 };

constexpr uint8_t kInterruptInEndpoint = 0x81;
constexpr uint16_t kInterruptMaxPacket = 64;
// Full-speed interrupt interval in ms: the fastest the endpoint offers reports.
constexpr uint8_t kInterruptInterval_ms = 10;
constexpr uint8_t kConfigurationValue = 1;
constexpr uint8_t kInterfaceNumber = 0;
constexpr uint16_t kReleaseBcd = 0x0100;

// The HID report descriptor: feature reports 1 to 16 and 19 of three bytes
// counting the ID, scratch feature 20, input report 18; vendor usage page.
const Bytes &report_descriptor();

// Device descriptor, then the configuration with its interface, HID and
// endpoint descriptors: the sysfs "descriptors" file of a USB device.
Bytes usb_descriptors(const AttachedDevice &device);
Bytes device_descriptor(const AttachedDevice &device);
Bytes configuration_descriptor();
// The string descriptor of `index`; empty when there is none.
Bytes string_descriptor(const AttachedDevice &device, uint8_t index);

// UTF-8 for sysfs attributes and udev properties.
std::string utf8(const std::wstring &text);

}  // namespace corvane_sim::nodes

#endif
