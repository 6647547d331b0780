// Export macro of the multimedia library (tbxMM).
#pragma once
#define TBXMM_API __attribute__((visibility("default")))
