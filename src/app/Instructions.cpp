#include "app/Instructions.h"

namespace nq480 {

// Every space counts, trailing ones included: the lines are shown exactly as written here.
const std::array<std::string_view, 30> InstructionLines{
    ".",
    "Read these instructions fully before attempting to update your module!",
    "",
    "System requirements:",
    "A PC running Windows 95 or later ",
    "A sound card game port or other midi interface ",
    "A midi cable for your computer",
    "An NQ485 expander module.",
    " ",
    "Wiring:",
    "Make sure the expander is correctly plugged into the NQ480 module",
    "Connect the midi cable to your computer",
    "Connect midi out from the comuter to midi in on the expander ",
    "Connect midi in on the computer to midi out on the expander",
    " ",
    "Updating the firmware:",
    "Turn the NQ485 module on and select 'Firmware update' from the misc settings menu.",
    "",
    "If this is the first time you have done a firmware update you may have to set the "
    "software up to work with your machine.",
    "Click on 'Configure' then 'Midi in' then select you midi input port from the list "
    "(usually called MPU-401).",
    "Do the same for midi out.",
    "Open the update flash file then click on the 'Check connection' button to check "
    "everything is working. If not then check your wiring and port selections.",
    "If the software finds the module then press the 'program' button to update your firmware.",
    "",
    "If the programming is interrupted for any reason (power cut, program crash etc) the module "
    "will go into fail-safe mode. When you turn the module on the display will be blank and the "
    "module will not work.",
    "However all is not lost - it will still talk to the programmer.",
    "Connect everything up as before and run the programmer again.",
    "",
    "",
    "",
};

}  // namespace nq480
