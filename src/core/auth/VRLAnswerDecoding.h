// VRLAnswerDecoding.h
//
// Decodes a service answer with the strict JSON reader (no options). Unlike the reader, an empty
// body is a failure with an error of its own, so that every failure handler gets something to log.
// Thread: any.
#pragma once

#include "platform/VRLResult.h"
#include "json/VRLJSONValue.h"

#include <QByteArray>

VRLResult<VRLJSONValue> vrlDecodeAnswer(const QByteArray& body);
