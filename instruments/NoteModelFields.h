#pragma once

// The fields that the new engine's note models keep in every note-on record. A fresh
// record holds them at their empty values (pointers null, counts, flags and indexes 0,
// unset floats -1).
struct CNoteModelFieldsNew
{
};
