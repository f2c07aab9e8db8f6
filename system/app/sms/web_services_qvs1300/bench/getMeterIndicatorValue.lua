-- getMeterIndicatorValue (SOAP 1.1), sent by every wrk connection.
wrk.method = "POST"
wrk.path = "/axis2/services/SiteControl"
wrk.headers["Content-Type"] = "text/xml; charset=utf-8"
wrk.body = '<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>' ..
           '<n:getMeterIndicatorValueRequest xmlns:n="http://www.quorin.example/kq/ws/smi/v1_1"/>' ..
           '</soapenv:Body></soapenv:Envelope>'
