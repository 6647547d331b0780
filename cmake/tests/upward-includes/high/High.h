#pragma once
#include "low/Low.h"
#include "peer/Peer.h"
