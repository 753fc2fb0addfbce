#include "image/Srec.h"
