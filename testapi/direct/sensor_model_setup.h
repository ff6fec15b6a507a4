// The per-model configuration of the sensor library: the six setup routines
// and the sensor types that choose them (CModuleComm::SelectSensorModelSetup).
//
// Each routine makes the same 70 calls in one fixed order (resource creation,
// size, chip, the setters, algorithm init) and differs from the others only
// in a handful of values; every result is ignored, because the quality call
// that follows reports its own failure. Called by the image-quality check
// before it rates an image with the sensor library.
#pragma once

#include <cstdint>
#include <string>

void SetupSensorLibQV6112();
void SetupSensorLibQV6108();
void SetupSensorLibQV6106();  // no sensor type chooses it
void SetupSensorLibQV6111();  // no sensor type chooses it
void SetupSensorLibQV6109();
void SetupSensorLibQV6110();

// The image size (columns x rows) the routine of `sensorType` configures, in
// the order SelectSensorModelSetup compares the types; false for a type that
// configures nothing.
bool SensorModelImageSize(const std::wstring& sensorType, std::uint16_t* cols, std::uint16_t* rows);
