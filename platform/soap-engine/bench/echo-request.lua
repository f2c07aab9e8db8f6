-- One SOAP 1.1 request to the echo service, sent by every wrk connection.
wrk.method = "POST"
wrk.path = "/axis2/services/SiteControl"
wrk.headers["Content-Type"] = "text/xml; charset=utf-8"
wrk.headers["SOAPAction"] = "\"urn:setMute\""
wrk.body = '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>' ..
           '<n:setMuteRequest xmlns:n="urn:smi:v1_0"><shouldBeMuted>true</shouldBeMuted></n:setMuteRequest>' ..
           '</s:Body></s:Envelope>'
