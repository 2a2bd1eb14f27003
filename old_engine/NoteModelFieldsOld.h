#pragma once

// The fields that the old engine's phrase logic keeps in every note-on record. A
// fresh record holds them at their empty values.
struct CNoteModelFieldsOld
{
};
