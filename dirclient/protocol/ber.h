/* The whole BER codec: elements and buffers, writers, readers. */
#ifndef QELZT_DIRCLIENT_PROTOCOL_BER_H
#define QELZT_DIRCLIENT_PROTOCOL_BER_H

#include "dirclient/protocol/ber_decode.h"
#include "dirclient/protocol/ber_element.h"
#include "dirclient/protocol/ber_encode.h"

#endif
