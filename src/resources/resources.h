// The program's fixed resources shared by every front-end: the window class name, the commands of the menu
// bar in their order, and the accelerators. Constant data; read by any thread.
#pragma once

#include <cstdint>

// String 109: the main window's class name, which front-ends also use as the application's class.
constexpr const char* kWindowClassName = "BRENTIK";

// Command numbers carried by the menu bar and the accelerators.
enum Command : int32_t {
  CommandAccelerator = 104,  // Alt with "?" or "/": taken from the keyboard, handled by nobody
  CommandRts = 32772,
  CommandDtr = 32773,
  CommandSettings = 32774,
  CommandSendFile = 32775,
  CommandReset = 32776,
  CommandSimulation = 32779,
};

struct MenuCommand {
  const char* text;  // '&' marks the mnemonic
  int32_t command;
};

// Menu 109: a bar of six commands and no drop-down menus, in this order.
constexpr MenuCommand kMenuBar[] = {
    {"&Ustawienia", CommandSettings},   {"&RTS", CommandRts},   {"&DTR", CommandDtr},
    {"&Wyslanie pliku", CommandSendFile}, {"Rese&t", CommandReset}, {"&Symulacja", CommandSimulation},
};

// Accelerators 109: Alt with each of these characters issues CommandAccelerator.
constexpr char kAcceleratorChars[] = {'?', '/'};
