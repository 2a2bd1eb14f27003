#pragma once

// The engine parameters the panel's own controls (not the fader rows) edit and show.
enum EditorParam : int
{
    kEdDetuneSpread = 9,
    kEdHarmonicTiltSpread = 18,
    kEdModulationSpread = 19,
    kEdAbsorb = 24,
    kEdTimeSpread = 25,
    kEdVelocitySpread = 26,
    kEdPlayerLocX = 51,
    kEdPlayerLocY = 52,
    kEdXSpread = 53,
    kEdYSpread = 54,
    kEdNumPlayers = 55,
    kEdLocalizationMode = 56,
    kEdPitchWheelMode = 58,
    kEdDelayForExpression = 79,
    kEdBlockProgramChangeFirst = 122,  // one switch per channel, 122 to 137
    kEdRoomW = 138,
    kEdRoomL = 139,
    kEdRoomH = 140,
    kEdListenerLocX = 141,
    kEdListenerLocY = 142,
    kEdGoldenRatio = 143,
    kEdConstrainRatio = 144,
    kEdDelayForExpressionAllChannels = 146,
    kEdKeyswitchAllChannels = 147,
    kEdMidiCcAll = 150,
};

// Values of kEdLocalizationMode.
enum EditorLocalization : int
{
    kLocDirect = 0,
    kLocTwoWalls = 1,
    kLocFourWalls = 2,
    kLocMidiPan = 4,
};

// The tags of the panel's controls that edit no parameter of their own.
enum EditorTag : int
{
    kTagProgramDelete = 76,
    kTagLoadDefault = 77,
    kTagSaveDefault = 78,
    kTagHelp = 80,
    kTagLocalizationFirst = 151,  // 151 + the localization mode a radio button selects
};
