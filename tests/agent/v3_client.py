#!/usr/bin/python3
"""An SNMPv3 manager independent of Net-SNMP (pysnmp): get or set one object at authPriv.

v3_client.py PORT USER AUTH AUTHPASS PRIV PRIVPASS get OID
v3_client.py PORT USER AUTH AUTHPASS PRIV PRIVPASS set OID INTEGER
Prints "OID = value" per binding, or "error: ..." and exits 1.
"""
import sys

from pysnmp.hlapi import (CommunityData, ContextData, Integer, ObjectIdentity, ObjectType,
                          SnmpEngine, UdpTransportTarget, UsmUserData, getCmd, setCmd,
                          usmAesCfb128Protocol, usmAesBlumenthalCfb192Protocol,
                          usmAesBlumenthalCfb256Protocol, usmHMACSHAAuthProtocol,
                          usmHMAC128SHA224AuthProtocol, usmHMAC192SHA256AuthProtocol,
                          usmHMAC256SHA384AuthProtocol, usmHMAC384SHA512AuthProtocol)

AUTH = {"SHA-1": usmHMACSHAAuthProtocol, "SHA-224": usmHMAC128SHA224AuthProtocol,
        "SHA-256": usmHMAC192SHA256AuthProtocol, "SHA-384": usmHMAC256SHA384AuthProtocol,
        "SHA-512": usmHMAC384SHA512AuthProtocol}
PRIV = {"AES-128": usmAesCfb128Protocol, "AES-192": usmAesBlumenthalCfb192Protocol,
        "AES-256": usmAesBlumenthalCfb256Protocol}


def main(argv):
    port, user, auth, auth_pass, priv, priv_pass, op, oid = argv[1:9]
    security = UsmUserData(user, auth_pass, priv_pass, authProtocol=AUTH[auth],
                           privProtocol=PRIV[priv])
    target = UdpTransportTarget(("127.0.0.1", int(port)), timeout=1, retries=1)
    if op == "get":
        command = getCmd(SnmpEngine(), security, target, ContextData(),
                         ObjectType(ObjectIdentity(oid)))
    else:
        command = setCmd(SnmpEngine(), security, target, ContextData(),
                         ObjectType(ObjectIdentity(oid), Integer(int(argv[9]))))
    error, status, index, bindings = next(command)
    if error or status:
        print("error: %s" % (error or status.prettyPrint()))
        return 1
    for name, value in bindings:
        print("%s = %s" % (name.prettyPrint(), value.prettyPrint()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
