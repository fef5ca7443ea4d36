// The user-space stand-in of the switch chip SDK: the I2C and UART calls
// reach the in-process simulator, the LED calls are recorded.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

#include "sim/simulator.h"

namespace poe::sim {

struct LedCall {
    bool mode; // false: ...SwCtrlEnable_set, true: ...SwCtrlMode_set
    uint32_t unit;
    uint32_t port;
    uint32_t entity;
    uint32_t value;  // enable value, or the mode's first argument
    uint32_t value2; // the mode's second argument (0 for enable calls)
};

struct SdkState {
    // Results the bring-up calls return.
    int32_t dev_init_result = 0;
    int32_t uart_init_result = 0;
    int32_t baudrate_result = 0;
    // What bring-up registered.
    bool i2c_registered = false;
    uint32_t i2c_device_id = 0;
    uint32_t i2c_record[12] = {};
    int uart_init_calls = 0;
    int baudrate_calls = 0;
    uint32_t baudrate = 0;
    // Bus calls seen.
    int i2c_writes = 0;
    int i2c_reads = 0;
    int uart_putcs = 0;
    int uart_getcs = 0;
    uint32_t last_getc_timeout = 0;
    // Set when two bus calls overlapped or one ran without the bus lock.
    bool overlap = false;
    bool unlocked_call = false;
    // Set when a bring-up call (I2C registration, UART start or speed) ran
    // without the bus lock.
    bool unlocked_bring_up = false;
    // Runs once a whole request has been sent, before its reply is read
    // (in the sending thread, with the bus lock held).
    std::function<void()> after_send;
    // Runs at the start of each bring-up call (I2C registration, UART start
    // and speed), in the bring-up's thread.
    std::function<void()> during_bring_up;
    std::vector<LedCall> led_calls;
};

// The simulator the stand-in talks to, and the stand-in's own records.
Controller &controller();
SdkState &sdk();
// Back to power-on: the controller and the stand-in.
void reset_all();
// Registers an I2C device as bring-up would, without going through it.
void register_i2c_device(uint32_t device_id);
// Widens the window in which overlapping bus calls are caught (threads).
void set_bus_call_delay_us(int us);

} // namespace poe::sim
