// The evdev game-control module: Linux input devices (game pads and
// joysticks) read into the 256 control records of the game-control
// interface.
//
// Devices: the paths in ORX_GCI_EVDEV_DEVICES (';' between them; a FIFO of
// input_event records serves as well), else every
// /dev/input/by-id/*-event-joystick. At most two devices are read; device d
// owns records d × 128 to d × 128 + 127:
//   record d × 128 + (code - 0x100)    key/button codes 0x100 to 0x13F
//   record d × 128 + 64 + code         absolute axes 0x00 to 0x3F
// Other events are not kept.
//
// The 20-byte current state of a record (little-endian):
//   0  u16  event type (1 key, 3 absolute axis; 0: nothing seen yet)
//   2  u16  event code
//   4  i32  value (1/0 for buttons, the axis position)
//   8  i32  axis minimum (0 when the device does not say)
//  12  i32  axis maximum (0 when the device does not say)
//  16  u32  device index + 1
//
// Identify fills the information block with the module's name (a C text at
// offset 0, at most 63 characters), then at offset 64 a u32 version (1) and
// at 68 a u32 device count (after Start). Every iteration sets the
// iteration record's result to the number of events read and copies each
// device's path into text buffer d.
#pragma once
#include <cstdint>

struct emcGCI_EVDEV_STATE {
    uint16_t type;
    uint16_t code;
    int32_t value;
    int32_t minimum;
    int32_t maximum;
    uint32_t device;
};
static_assert(sizeof(emcGCI_EVDEV_STATE) == 20);
