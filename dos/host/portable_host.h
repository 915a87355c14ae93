// Inline host definitions of portable.h, where wanted.
#pragma once
