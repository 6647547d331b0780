#pragma once
#include "low/Other.h"
#include "high/High.h"
#  include <peer/Peer.h>
#include "high/Allowed.h"
#include "unknown/Free.h"
