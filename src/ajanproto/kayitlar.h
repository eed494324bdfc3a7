#pragma once
// Every record and rule of the agent protocol.
#include "ajanproto/jsonyardim.h"
#include "ajanproto/kurallar.h"
#include "ajanproto/mesaj.h"
#include "ajanproto/posta.h"
#include "ajanproto/site.h"
#include "ajanproto/sonuc.h"
#include "ajanproto/yayin.h"
