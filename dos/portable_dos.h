// Inline DOS definitions of portable.h, where speed matters.
#pragma once
