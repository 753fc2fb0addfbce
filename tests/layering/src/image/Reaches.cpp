#include "link/Packets.h"
