#include "old_engine/InstrOld.h"

bool CInstrOld::save()
{
    // Nothing of the body is held, so nothing can be written back.
    return false;
}

bool CInstrOld::write_on_stream(std::ostream&)
{
    return false;
}

bool CInstrOld::read_from_stream(std::istream&)
{
    return true;
}

float CInstrOld::norm_velocity(signed char velocity)
{
    return static_cast<float>(velocity) / 127.0f;
}
