/* The namespace URIs of the SOAP service SiteControl: the operations of version 1.0, the
 * operations added in version 1.1, and the shared schema types. */
#ifndef SMI_NAMESPACES_H
#define SMI_NAMESPACES_H

#define SMI_NS_V1_0 "http://www.quorin.example/kq/ws/smi/v1_0"
#define SMI_NS_V1_1 "http://www.quorin.example/kq/ws/smi/v1_1"
/* The service's own name space, named in its generic fault text. */
#define SMI_NS_V1 "http://www.quorin.example/kq/ws/smi/v1"
#define SMI_NS_TYPES "http://www.quorin.example/kq/ws/smi/v1/schemas/sitecontrol"

/* The XML Schema instance namespace of the type and nil attributes. */
#define SMI_NS_XSI "http://www.w3.org/2001/XMLSchema-instance"

#endif
