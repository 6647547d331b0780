#include "../high/High.h"
#include "../low/Other.h"
#include "sub/../Other.h"
#include "../../Outside.h"
