-- getWayFilters (SOAP 1.1) of channel 0, way 1, sent by every wrk connection: one request cell
-- exchange with the engine per request.
wrk.method = "POST"
wrk.path = "/axis2/services/SiteControl"
wrk.headers["Content-Type"] = "text/xml; charset=utf-8"
wrk.body = '<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>' ..
           '<n:getWayFiltersRequest xmlns:n="http://www.quorin.example/kq/ws/smi/v1_1">' ..
           '<channel>0</channel><way>1</way></n:getWayFiltersRequest>' ..
           '</soapenv:Body></soapenv:Envelope>'
